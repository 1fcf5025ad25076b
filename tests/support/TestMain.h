#pragma once

#include <vector>

namespace kt::test
{

/** Steps the test program runs after the last test, while the framework still runs (the
    application's tests close its settings file there). Register them before main, from a static
    initialiser. */
std::vector<void (*)()>& shutdownSteps();

} // namespace kt::test
