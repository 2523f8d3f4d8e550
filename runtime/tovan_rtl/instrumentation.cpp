// Region timing of generated code: each execution gets its own heap record (the handle), so
// regions may nest and run on several threads at once; finalize folds it into the region's
// totals under one lock.

#include <time.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tovan_rtl/tovan_rtl.h"

namespace {

// Flattens seconds and nanoseconds into one count, so 2 s and 5 ns become 2000000005. Zeroing ts
// first means a clock that cannot be read yields 0 rather than garbage.
std::uint64_t now_ns(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

// A null text becomes an empty string, since building a std::string from a null pointer is
// undefined.
std::string copy(const char* text) { return text ? std::string(text) : std::string(); }

struct Metric {
    std::string name;
    double last = 0.0;
    double sum = 0.0;
};

struct Region {
    // Copied from the first record seen: the record's strings belong to a library that may be
    // unloaded before the report is written.
    std::string region_uuid, velk_name, element_type, target_type, file_name, function_name;
    std::uint64_t element_id = 0, line_begin = 0, line_end = 0, column_begin = 0, column_end = 0;
    long long loopnest_index = -1;
    __tovan_event_set_t event_set = __TOVAN_EVENT_SET_NONE;

    std::uint64_t executions = 0, total_ns = 0, last_ns = 0, cpu_ns = 0;
    // min_ns starts at the largest value so that the first measured time replaces it. Readers must
    // show 0 instead while executions is still 0.
    std::uint64_t min_ns = std::numeric_limits<std::uint64_t>::max(), max_ns = 0;
    std::vector<Metric> metrics;  // in order of first report

    // Finds the entry by a linear search, or appends one with last and sum at 0.0. The returned
    // reference holds only until the next append, which may move the vector's elements.
    Metric& metric(const std::string& name) {
        for (auto& m : metrics)
            if (m.name == name) return m;
        metrics.push_back(Metric{name});
        return metrics.back();
    }
};

// One run of a region, reached only through its handle: init allocates it and finalize deletes it.
// No lock guards it, so calls on the same handle must not overlap.
struct Execution {
    std::string region_uuid;
    __tovan_metadata_t record{};  // strings only valid until finalize; copied there
    __tovan_event_set_t event_set;
    std::uint64_t wall_begin = 0, wall_end = 0, cpu_begin = 0, cpu_end = 0;
    bool entered = false, exited = false;
    std::vector<std::pair<std::string, double>> metrics;
};

// 0 on success; -1 with the cause (errno's text) in error.
int write_report(const std::vector<std::unique_ptr<Region>>& regions, const char* path,
                 std::string& error);

struct Registry {
    std::mutex mutex;
    // This vector owns the regions, while by_uuid holds plain pointers to the same objects. The
    // unique_ptr keeps each region at a fixed address when the vector grows, so both must be
    // changed together and under the mutex.
    std::vector<std::unique_ptr<Region>> regions;  // order of first finalize
    std::unordered_map<std::string, Region*> by_uuid;

    // Runs when the static registry is destroyed at normal process exit, and writes a report only
    // if the variable is set and not empty.
    ~Registry() {
        if (const char* path = std::getenv("TOVAN_RTL_REPORT"); path && *path) {
            std::lock_guard lock(mutex);
            // Nobody else learns of a lost report: the program has already ended.
            if (std::string error; write_report(regions, path, error) != 0) {
                std::fprintf(stderr, "[ERROR] tovan_rtl: cannot write the timing report %s: %s\n",
                             path, error.c_str());
            }
        }
    }
};

// Built on first use, so a process that never gets here has no registry and writes no report at
// exit.
Registry& registry() {
    static Registry instance;
    return instance;
}

// Handle 0 turns into a null pointer, which is what callers test for before touching the record.
Execution* execution(long long handle) {
    return reinterpret_cast<Execution*>(static_cast<std::intptr_t>(handle));
}

// The caller must hold reg.mutex. The first execution finalized for a uuid fixes the descriptive
// fields; later ones with that uuid get the same region and their own metadata is ignored.
Region& region_for(Registry& reg, const Execution& e) {
    if (auto it = reg.by_uuid.find(e.region_uuid); it != reg.by_uuid.end()) return *it->second;
    auto region = std::make_unique<Region>();
    const __tovan_metadata_t& md = e.record;
    region->region_uuid = e.region_uuid;
    region->velk_name = copy(md.velk_name);
    region->element_type = copy(md.element_type);
    region->target_type = copy(md.target_type);
    region->file_name = copy(md.file_name);
    region->function_name = copy(md.function_name);
    region->element_id = md.element_id;
    region->line_begin = md.line_begin;
    region->line_end = md.line_end;
    region->column_begin = md.column_begin;
    region->column_end = md.column_end;
    region->loopnest_index = md.loopnest_index;
    region->event_set = e.event_set;
    // Taken before the unique_ptr is moved away; the move changes the owner, not the object's
    // address, so the reference stays good.
    Region& result = *region;
    reg.by_uuid.emplace(e.region_uuid, region.get());
    reg.regions.push_back(std::move(region));
    return result;
}

const char* event_set_name(__tovan_event_set_t set) {
    switch (set) {
    case __TOVAN_EVENT_SET_CPU: return "CPU";
    case __TOVAN_EVENT_SET_CUDA: return "CUDA";
    default: return "NONE";
    }
}

void write_json_string(std::FILE* out, const std::string& text) {
    std::fputc('"', out);
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            std::fputc('\\', out);
            std::fputc(ch, out);
        } else if (ch < 0x20) {
            std::fprintf(out, "\\u%04x", ch);
        } else {
            std::fputc(ch, out);
        }
    }
    std::fputc('"', out);
}

// Seventeen significant digits are enough to read the same double back; 0.1 is written as
// 0.10000000000000001.
void write_json_number(std::FILE* out, double value) {
    // JSON has no infinities or NaN.
    if (value != value || value == std::numeric_limits<double>::infinity() ||
        value == -std::numeric_limits<double>::infinity()) {
        std::fputs("null", out);
    } else {
        std::fprintf(out, "%.17g", value);
    }
}

// Writes one JSON object per line and replaces what the file held before. The caller holds the
// registry mutex, as the regions are read here without locking.
int write_report(const std::vector<std::unique_ptr<Region>>& regions, const char* path,
                 std::string& error) {
    std::FILE* out = std::fopen(path, "w");
    if (!out) {
        error = std::strerror(errno);
        return -1;
    }
    errno = 0;  // so that a failed write below leaves its own cause
    for (const auto& region : regions) {
        const Region& r = *region;
        std::fputs("{\"region_uuid\": ", out);
        write_json_string(out, r.region_uuid);
        std::fputs(", \"velk_name\": ", out);
        write_json_string(out, r.velk_name);
        std::fprintf(out, ", \"element_id\": %" PRIu64 ", \"element_type\": ", r.element_id);
        write_json_string(out, r.element_type);
        std::fputs(", \"target_type\": ", out);
        write_json_string(out, r.target_type);
        std::fprintf(out, ", \"event_set\": \"%s\", \"file_name\": ", event_set_name(r.event_set));
        write_json_string(out, r.file_name);
        std::fputs(", \"function_name\": ", out);
        write_json_string(out, r.function_name);
        std::fprintf(out,
                     ", \"line_begin\": %" PRIu64 ", \"line_end\": %" PRIu64
                     ", \"column_begin\": %" PRIu64 ", \"column_end\": %" PRIu64
                     ", \"loopnest_index\": %lld",
                     r.line_begin, r.line_end, r.column_begin, r.column_end, r.loopnest_index);
        // A region finalized without ever being entered has no executions, so its min_ns is
        // written as 0 instead of the initial maximum.
        std::fprintf(out,
                     ", \"executions\": %" PRIu64 ", \"total_ns\": %" PRIu64 ", \"min_ns\": %" PRIu64
                     ", \"max_ns\": %" PRIu64 ", \"last_ns\": %" PRIu64 ", \"cpu_ns\": %" PRIu64
                     ", \"metrics\": {",
                     r.executions, r.total_ns, r.executions ? r.min_ns : 0, r.max_ns, r.last_ns,
                     r.cpu_ns);
        bool first = true;
        for (const Metric& m : r.metrics) {
            if (!first) std::fputs(", ", out);
            first = false;
            write_json_string(out, m.name);
            std::fputs(": {\"last\": ", out);
            write_json_number(out, m.last);
            std::fputs(", \"sum\": ", out);
            write_json_number(out, m.sum);
            std::fputc('}', out);
        }
        std::fputs("}}\n", out);
    }
    // The stream holds most of the report until the flush, where a full disk shows.
    bool ok = std::fflush(out) == 0 && std::ferror(out) == 0;
    // EIO stands in when the stream reports an error but errno was left at 0, which would name no
    // failure.
    if (!ok) error = std::strerror(errno ? errno : EIO);
    // fclose comes first in the condition so that the stream is closed in every case. Its error is
    // taken only if nothing failed earlier, which keeps the first cause.
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    return ok ? 0 : -1;
}

} // namespace

extern "C" {

// Returns 0 for null metadata or when memory runs out, and the calls that take a handle ignore 0,
// so the caller need not check. Any other handle must be finalized exactly once.
long long __tovan_instrumentation_init(const __tovan_metadata_t* metadata,
                                       __tovan_event_set_t event_set) {
    if (!metadata) return 0;
    auto* e = new (std::nothrow) Execution{};
    if (!e) return 0;
    try {
        e->region_uuid = copy(metadata->region_uuid);
        // Copies the struct but not the texts it points to, so these must stay readable until
        // finalize. The uuid above is already a copy of its own.
        e->record = *metadata;
        e->event_set = event_set;
    } catch (...) {
        delete e;
        return 0;
    }
    return static_cast<long long>(reinterpret_cast<std::intptr_t>(e));
}

// Entering again on the same handle restarts the measurement: the begin times are overwritten, and
// finalize still counts one execution.
void __tovan_instrumentation_enter(long long handle) {
    Execution* e = execution(handle);
    if (!e) return;
    e->entered = true;
    e->exited = false;
    // This clock adds up the CPU time of all threads in the process, so cpu_ns can exceed
    // total_ns: four threads busy for 10 ms add about 40 ms.
    if (e->event_set == __TOVAN_EVENT_SET_CPU) e->cpu_begin = now_ns(CLOCK_PROCESS_CPUTIME_ID);
    // Wall clock last on entry and first on exit, so the region's own code is all it sees.
    e->wall_begin = now_ns(CLOCK_MONOTONIC);
}

// Ignored without a prior enter, as there is no begin time to measure from. A repeated exit moves
// the end time forward.
void __tovan_instrumentation_exit(long long handle) {
    Execution* e = execution(handle);
    if (!e || !e->entered) return;
    e->wall_end = now_ns(CLOCK_MONOTONIC);
    if (e->event_set == __TOVAN_EVENT_SET_CPU) e->cpu_end = now_ns(CLOCK_PROCESS_CPUTIME_ID);
    e->exited = true;
}

// Only queues the value in the execution, without a lock. Reporting 5 and then 7 under one name
// keeps two entries, which finalize folds into last 7 and sum 12.
void __tovan_instrumentation_metric(long long handle, const char* name, double value) {
    Execution* e = execution(handle);
    if (!e || !name) return;
    try {
        e->metrics.emplace_back(name, value);
    } catch (...) {
        // A lost metric must not take the program down.
    }
}

void __tovan_instrumentation_finalize(long long handle) {
    Execution* e = execution(handle);
    if (!e) return;
    // Declared before the lock, so the record is freed after the mutex is released. The handle is
    // dead once this function returns.
    std::unique_ptr<Execution> owned(e);
    // Supplies a missing exit, and does so before taking the lock, so that waiting for other
    // threads does not count as region time.
    if (e->entered && !e->exited) __tovan_instrumentation_exit(handle);

    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    try {
        Region& region = region_for(reg, *e);
        if (e->entered) {
            // With one earlier run of 300 ns, a begin of 1000 and an end of 1450 give 450: total
            // becomes 750, min stays 300, max and last become 450.
            const std::uint64_t elapsed = e->wall_end - e->wall_begin;
            region.executions += 1;
            region.total_ns += elapsed;
            region.last_ns = elapsed;
            if (elapsed < region.min_ns) region.min_ns = elapsed;
            if (elapsed > region.max_ns) region.max_ns = elapsed;
            if (e->event_set == __TOVAN_EVENT_SET_CPU) region.cpu_ns += e->cpu_end - e->cpu_begin;
        }
        // Metrics are folded in even if the region was never entered, in the order they were
        // reported, so the latest value ends up in last.
        for (const auto& [name, value] : e->metrics) {
            Metric& m = region.metric(name);
            m.last = value;
            m.sum += value;
        }
    } catch (...) {
        // Out of memory while recording: the execution is dropped, the program goes on.
    }
}

size_t __tovan_instrumentation_num_regions(void) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    return reg.regions.size();
}

// The strings handed out point into the region itself and stay valid until a reset or the end of
// the process; the numbers are a snapshot. Regions are only appended, so an index keeps its
// meaning until a reset.
int __tovan_instrumentation_region(size_t index, __tovan_region_summary_t* out) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (!out || index >= reg.regions.size()) return -1;
    const Region& r = *reg.regions[index];
    out->region_uuid = r.region_uuid.c_str();
    out->velk_name = r.velk_name.c_str();
    out->element_type = r.element_type.c_str();
    out->target_type = r.target_type.c_str();
    out->element_id = r.element_id;
    out->event_set = r.event_set;
    out->executions = r.executions;
    out->total_ns = r.total_ns;
    out->min_ns = r.executions ? r.min_ns : 0;
    out->max_ns = r.max_ns;
    out->last_ns = r.last_ns;
    out->cpu_ns = r.cpu_ns;
    out->num_metrics = r.metrics.size();
    return 0;
}

// Either output pointer may be null if that value is not wanted. On -1, for a null or unknown name
// or a bad index, both are left untouched.
int __tovan_instrumentation_region_metric(size_t index, const char* name, double* last,
                                          double* sum) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (!name || index >= reg.regions.size()) return -1;
    for (const Metric& m : reg.regions[index]->metrics) {
        if (m.name != name) continue;
        if (last) *last = m.last;
        if (sum) *sum = m.sum;
        return 0;
    }
    return -1;
}

// The lock is held for the whole write, so a finalize on another thread waits for it. The caller
// learns only of success or failure, as the error text is dropped.
int __tovan_instrumentation_write_report(const char* path) {
    if (!path) return -1;
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::string error;
    return write_report(reg.regions, path, error);
}

// Executions still open live outside the registry and survive this; their finalize creates the
// region anew with totals from zero. Pointers obtained from earlier region summaries become
// invalid.
void __tovan_instrumentation_reset(void) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.by_uuid.clear();
    reg.regions.clear();
}

} // extern "C"
