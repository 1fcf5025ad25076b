#include "AllocationGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace kt::test
{
namespace
{
// Keeps the compiler from proving an allocation unused and removing it.
void* volatile sink = nullptr;

struct AllocCase
{
    const char* name;
    std::function<void()> work;
};

const std::vector<AllocCase> allocatingWork = {
    { "new int",
      []
      {
          auto p = std::make_unique<int>(1);
          sink = p.get();
      } },
    { "malloc",
      []
      {
          void* p = std::malloc(64);
          sink = p;
          std::free(p);
      } },
    { "vector growth",
      []
      {
          std::vector<float> v;
          v.resize(1000);
          sink = v.data();
      } },
    { "std::string",
      []
      {
          std::string s(100, 'x');
          sink = s.data();
      } },
};
} // namespace

TEST(AllocationGuard, CatchesEveryKindOfAllocationOnTheAudioThread)
{
    for (const auto& c : allocatingWork)
    {
        SCOPED_TRACE(c.name);
        AllocationGuard guard;
        {
            AudioThreadScope audio;
            c.work();
        }
        EXPECT_GT(guard.violations(), 0);
        EXPECT_NE(guard.describe().find("first on the audio thread"), std::string::npos);
    }
}

TEST(AllocationGuard, IgnoresOtherThreadsAndTimesWhenDisarmed)
{
    {
        AudioThreadScope audio; // marked, but no guard armed
        allocatingWork[0].work();
    }

    AllocationGuard guard;
    for (const auto& c : allocatingWork)
        c.work(); // armed, but this thread is not an audio thread

    EXPECT_EQ(guard.violations(), 0) << guard.describe();
}

TEST(AllocationGuard, SeesAnAllocationOnARealSecondThread)
{
    AllocationGuard guard;
    std::thread audio(
        []
        {
            AudioThreadScope mark;
            allocatingWork[2].work();
        });
    audio.join();
    EXPECT_GT(guard.violations(), 0);
}

} // namespace kt::test
