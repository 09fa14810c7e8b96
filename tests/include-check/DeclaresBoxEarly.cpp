/*
 * Returns a null Box<int> pointer, for which the template's declaration is enough.
 */
#include "BoxForward.h"

Box<int>* declaresBoxEarly() { return nullptr; }
