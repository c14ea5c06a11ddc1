#pragma once
// A benchmark main that takes `--threads=N` (OpenCV's worker threads, which the image kit's bands
// and filters run on) and hands every other argument to Google Benchmark.

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include <string>
#include <vector>

inline int runBenchmarksWithThreadsOption(int argc, char** argv)
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--threads=", 0) == 0)
            cv::setNumThreads(std::stoi(a.substr(10)));
        else
            rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
