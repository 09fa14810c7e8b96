/*
 * Returns a Box<long> by value, which needs the template's full definition.
 */
#include "Box.h"

Box<long> copiesBox()
{
    Box<long> box{};
    return box;
}
