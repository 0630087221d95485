/*
 * Runs the GPU reader and the system sampler against the fake NVML library, whose fixed figures
 * make exact comparisons possible. Each test loads the library first and then steers its failures
 * through environment variables, which the fake reads again at every call. The tests go from a
 * device that answers everything, through single failing calls, to a sampler given no library at
 * all. Between them they pin down the difference between a missing figure and a missing device.
 */
#include "metrics/gpu.hpp"

#include <gtest/gtest.h>

#include "metrics/sampler.hpp"
#include "platform/nvml.hpp"
#include "support/scoped_env.hpp"
#include "support/test_paths.hpp"

namespace kestrova::metrics {
namespace {

// Throws when the library does not load, so the test stops with the loader's message instead of
// dereferencing an empty result.
std::shared_ptr<platform::Nvml> fake_gpu() {
    auto nvml = platform::Nvml::load(test::fake_nvml_library().c_str());
    if (!nvml) throw std::runtime_error(nvml.error().message());
    return *nvml;
}

TEST(Gpu0, FiguresOfTheFirstDevice) {
    auto nvml = fake_gpu();
    auto gpu = Gpu0::open(*nvml);
    ASSERT_TRUE(gpu);
    EXPECT_EQ(gpu->name(), "Fake GPU 9000");
    EXPECT_EQ(gpu->utilization(), 42u);
    auto memory = gpu->memory();
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->total, 8ULL << 30);
    EXPECT_EQ(memory->used, 3ULL << 30);
    // Process 100 is in both lists (summed); 200's figure is not available.
    EXPECT_EQ(gpu->process_memory(), (GpuProcessMemory{{100, 150'000'000}, {300, 7}}));
}

TEST(Gpu0, FailingCallsLeaveTheirFiguresOut) {
    auto nvml = fake_gpu();
    {
        // "device" and "graphics" are not in the list, so opening still works and one process list
        // still answers.
        test::ScopedEnv fail("FAKE_NVML_FAIL", "name,rates,memory,compute");
        auto gpu = Gpu0::open(*nvml);
        ASSERT_TRUE(gpu);
        EXPECT_FALSE(gpu->name());
        EXPECT_FALSE(gpu->utilization());
        EXPECT_FALSE(gpu->memory());
        // With the compute list failing, process 100 keeps just its graphics share: 50,000,000
        // instead of the summed 150,000,000.
        EXPECT_EQ(gpu->process_memory(), (GpuProcessMemory{{100, 50'000'000}, {300, 7}}));
    }
    {
        test::ScopedEnv bad_name("FAKE_NVML_BAD_NAME", "1");
        // The call itself succeeds here; it is the invalid UTF-8 in the text that makes the name
        // come back empty.
        EXPECT_FALSE(Gpu0::open(*nvml)->name());
    }
    // A failing device lookup is an error of `open` itself, unlike the figures above, which go
    // missing one by one.
    test::ScopedEnv no_device("FAKE_NVML_FAIL", "device");
    EXPECT_FALSE(Gpu0::open(*nvml));
}

TEST(SystemSampler, GpuFiguresWithAndWithoutTheLibrary) {
    auto nvml = fake_gpu();
    SystemSampler sampler;
    auto with = sampler.sample_metrics(nvml.get());
    EXPECT_EQ(with.gpuUsage, 42.0f);
    EXPECT_EQ(with.gpuMemoryUsedBytes, 3ULL << 30);
    EXPECT_EQ(with.gpuMemoryTotalBytes, 8ULL << 30);
    auto list = sampler.sample_processes(nvml.get());
    EXPECT_TRUE(list.gpuAvailable);
    EXPECT_EQ(list.gpuName, "Fake GPU 9000");
    EXPECT_EQ(list.gpuUsage, 42u);

    // Without a library the metrics sample holds plain zeros, while the process list below leaves
    // its fields empty, so a reader can tell "no figure" from 0.
    auto without = sampler.sample_metrics(nullptr);
    EXPECT_EQ(without.gpuUsage, 0.0f);
    EXPECT_EQ(without.gpuMemoryTotalBytes, 0u);
    auto bare = sampler.sample_processes(nullptr);
    EXPECT_FALSE(bare.gpuAvailable);
    EXPECT_FALSE(bare.gpuName);
    EXPECT_FALSE(bare.gpuMemoryTotalBytes);
    for (const auto& p : bare.processes) EXPECT_FALSE(p.gpuMemoryBytes) << p.pid;

    // GPU 0 opens but fails the rest: available, with null figures.
    test::ScopedEnv fail("FAKE_NVML_FAIL", "name,rates,memory");
    auto partial = sampler.sample_processes(nvml.get());
    EXPECT_TRUE(partial.gpuAvailable);
    EXPECT_FALSE(partial.gpuName);
    EXPECT_FALSE(partial.gpuUsage);
    EXPECT_FALSE(partial.gpuMemoryUsedBytes);
    // The same failure that empties `gpuUsage` in the process list shows as 0 in the metrics
    // sample.
    EXPECT_EQ(sampler.sample_metrics(nvml.get()).gpuUsage, 0.0f);
}

}  // namespace
}  // namespace kestrova::metrics
