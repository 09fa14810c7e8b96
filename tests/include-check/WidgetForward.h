/*
 * Declares Widget without its definition, enough for pointers and references to it.
 */
#pragma once

struct Widget;
