// Entry point of the benchmark programs. Besides the usual table it prints, for every benchmark,
// its CPU time as a ratio of the program's baseline: the benchmark whose name starts with
// "BM_Baseline" (the first one, if several).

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
                results.push_back({ run.benchmark_name(), run.GetAdjustedCPUTime() });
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
    }

private:
    struct Result
    {
        std::string name;
        double cpuTime;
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
