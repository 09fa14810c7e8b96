/*
 * Wraps one public value of whatever type T is given.
 */
#pragma once

template <typename T> struct Box {
    T value;
};
