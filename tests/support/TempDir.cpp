/*
 * Makes temporary folders with mkdtemp. One root per process is created on first use and cached,
 * and each TempDir gets a fresh subfolder under it, removed with all its contents on destruction.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kt::test
{

const std::string& TempDir::sharedRoot()
{
    static const std::string root = []
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/ensemblo-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder");
        return pattern;
    }();
    return root;
}

TempDir::TempDir()
{
    std::string pattern = sharedRoot() + "/dir-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    dir = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir, ec);
}

} // namespace kt::test
