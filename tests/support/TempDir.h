#pragma once

#include <string>

namespace kt::test
{

/** A fresh folder under the test run's temporary root, removed with everything in it by the
    destructor. */
class TempDir
{
public:
    TempDir();
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const noexcept { return dir; }

    /** A folder for this test process's scratch files (logs, screenshots), made once. */
    static const std::string& sharedRoot();

private:
    std::string dir;
};

} // namespace kt::test
