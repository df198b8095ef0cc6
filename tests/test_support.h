// Helpers shared by the test programs.
#pragma once

#include <string>

// The repository root (data/ and dev_data/ live there).
std::string TestSourceDir();
// A fresh, empty folder for one test; removed at exit of the test program.
std::string TestTempDir();
// Brings up the core services a test of a module needs: thread descriptors,
// the error trace and the mutex array, as start-up does.
void TestCoreUp();
