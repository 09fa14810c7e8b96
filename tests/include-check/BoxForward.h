#pragma once

template <typename T> struct Box;

// Names Box<long> before its template is defined: the class is made here, at this declaration.
void takesBox(Box<long>* box);
