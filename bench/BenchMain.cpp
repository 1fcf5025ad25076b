// Entry point of the benchmark programs. Besides the usual table it prints, for every benchmark,
// its CPU time as a ratio of the program's baseline: the benchmark whose name starts with
// "BM_Baseline" (the first one, if several). A benchmark that sets the counter "budget_us" (the
// real-time duration one iteration stands for, such as an audio block) also gets its share of
// that budget printed (from CPU time, so that a busy machine does not inflate it).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
            {
                const auto budget = run.counters.find("budget_us");
                const double budgetUs = budget != run.counters.end() ? budget->second.value : 0.0;
                const double us = run.GetAdjustedCPUTime() * secondsPerUnit(run.time_unit) * 1e6;
                results.push_back({ run.benchmark_name(), run.GetAdjustedCPUTime(), us, budgetUs });
            }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const Result* baseline = nullptr;
        for (const auto& r : results)
            if (baseline == nullptr && r.name.rfind("BM_Baseline", 0) == 0)
                baseline = &r;
        if (baseline == nullptr || baseline->cpuTime <= 0.0)
            return;

        std::printf("\nRatios against %s:\n", baseline->name.c_str());
        for (const auto& r : results)
            std::printf("  %-60s %10.3f\n", r.name.c_str(), r.cpuTime / baseline->cpuTime);

        for (const auto& r : results)
            if (r.budgetUs > 0.0)
                std::printf("\n%s: %.2f us per iteration = %.2f %% of its %.2f us real-time budget\n",
                            r.name.c_str(), r.microseconds, 100.0 * r.microseconds / r.budgetUs, r.budgetUs);
    }

private:
    static double secondsPerUnit(benchmark::TimeUnit unit)
    {
        switch (unit)
        {
        case benchmark::kNanosecond:
            return 1e-9;
        case benchmark::kMicrosecond:
            return 1e-6;
        case benchmark::kMillisecond:
            return 1e-3;
        case benchmark::kSecond:
            return 1.0;
        }
        return 1e-9;
    }

    struct Result
    {
        std::string name;
        double cpuTime;
        double microseconds;
        double budgetUs;
    };
    std::vector<Result> results;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
