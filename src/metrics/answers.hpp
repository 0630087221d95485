/*
 * Holds the plain structs that the answers are made of and, for each, a Schema specialisation that
 * pairs a field's text name with its member pointer. A ProcessList contains its ProcessInfo
 * entries, so its schema leans on theirs. Members and schema entries are matched by hand.
 */
#pragma once

// The answers of the metrics and process-list routes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/schema.hpp"

namespace kestrova::metrics {

// Without optionals here, a figure that was never filled in reads as 0.
struct SystemMetrics {
    float cpuUsage = 0;
    std::uint64_t memUsedBytes = 0;
    std::uint64_t memTotalBytes = 0;
    float gpuUsage = 0;
    std::uint64_t gpuMemoryUsedBytes = 0;
    std::uint64_t gpuMemoryTotalBytes = 0;
};

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::string name;
    std::string cmd;
    float cpuUsage = 0;
    std::uint64_t memoryBytes = 0;
    // Absent is distinct from 0, which would be a measured value.
    std::optional<std::uint64_t> gpuMemoryBytes;
    std::vector<std::uint16_t> ports;
    std::string status;
};

struct ProcessList {
    std::vector<ProcessInfo> processes;
    std::uint32_t cpuCount = 0;
    bool gpuAvailable = false;
    std::optional<std::string> gpuName;
    // A whole number that may be absent, unlike the plain float of the same name in SystemMetrics.
    std::optional<std::uint32_t> gpuUsage;
    std::optional<std::uint64_t> gpuMemoryUsedBytes;
    std::optional<std::uint64_t> gpuMemoryTotalBytes;
};

}  // namespace kestrova::metrics

namespace kestrova::record {

// A member added to the struct needs an entry here too: leaving it out still compiles, but the
// schema will not know the member.
template <>
struct Schema<metrics::SystemMetrics> {
    using M = metrics::SystemMetrics;
    static constexpr std::string_view type_name = "SystemMetrics";
    static constexpr auto fields = record::fields(
        field("cpuUsage", &M::cpuUsage), field("memUsedBytes", &M::memUsedBytes),
        field("memTotalBytes", &M::memTotalBytes), field("gpuUsage", &M::gpuUsage),
        field("gpuMemoryUsedBytes", &M::gpuMemoryUsedBytes), field("gpuMemoryTotalBytes", &M::gpuMemoryTotalBytes));
};

// Declared ahead of the ProcessList schema, because an explicit specialisation must come before
// any use that would instantiate it.
template <>
struct Schema<metrics::ProcessInfo> {
    using P = metrics::ProcessInfo;
    static constexpr std::string_view type_name = "ProcessInfo";
    static constexpr auto fields = record::fields(
        field("pid", &P::pid), field("name", &P::name), field("cmd", &P::cmd), field("cpuUsage", &P::cpuUsage),
        field("memoryBytes", &P::memoryBytes), field("gpuMemoryBytes", &P::gpuMemoryBytes), field("ports", &P::ports),
        field("status", &P::status));
};

template <>
struct Schema<metrics::ProcessList> {
    using L = metrics::ProcessList;
    static constexpr std::string_view type_name = "ProcessList";
    static constexpr auto fields = record::fields(
        field("processes", &L::processes), field("cpuCount", &L::cpuCount), field("gpuAvailable", &L::gpuAvailable),
        field("gpuName", &L::gpuName), field("gpuUsage", &L::gpuUsage),
        field("gpuMemoryUsedBytes", &L::gpuMemoryUsedBytes), field("gpuMemoryTotalBytes", &L::gpuMemoryTotalBytes));
};

}  // namespace kestrova::record
