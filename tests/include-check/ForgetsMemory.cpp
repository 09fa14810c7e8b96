// Hands the caller sole ownership of a heap int holding 1.
std::unique_ptr<int> forgetsMemory() { return std::make_unique<int>(1); }
