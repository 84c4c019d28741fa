// The failures that tests ask of the movable memory block (memFailNext), counted once for
// both systems' memblock.cpp.
#pragma once

// True when the allocation or resize at hand is one of those memFailNext asked to fail
// (and counts it off).
bool memFailThisOne();
