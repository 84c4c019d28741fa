// The failures that tests ask of createTempBeside (tempFailNext), counted once for both
// systems' durable_file.cpp.
#pragma once

// True when the call at hand is one of those tempFailNext asked to fail (and counts it off).
bool tempFailThisOne();
