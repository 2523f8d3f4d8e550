// Argument capture of generated code: the bytes of each recorded variable go to a file of its
// own as soon as they are reported, and the manifest that describes them is written last, so a
// manifest always describes a complete capture. The layout is documented in tovan_rtl.h.
//
// Each thread keeps a stack of the regions it is inside (enter pushes, end pops), so regions may
// nest and several threads may run the same compiled function at once.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tovan_rtl/tovan_rtl.h"

namespace fs = std::filesystem;

struct __tovan_capture_t {
    std::string name;  // the function name made safe as one path component
    fs::path root;     // folder / name; empty when nothing can be recorded
    unsigned long long limit = 1;
    std::mutex mutex;
    std::unordered_map<unsigned long long, unsigned long long> executions;  // per region
    std::atomic<bool> error_reported{false};
};

namespace {

struct Record {
    int arg_idx;
    bool after;
    int primitive_type;
    long long size;
    std::string file;
};

struct Frame {
    __tovan_capture_t* context = nullptr;
    unsigned long long region_id = 0;
    bool recording = false;
    bool failed = false;
    unsigned long long execution = 0;
    fs::path folder;
    std::vector<Record> records;
    std::vector<std::pair<int, std::string>> omitted;  // argument index, reason
};

thread_local std::vector<Frame> frames;

// Contexts stay alive until the process ends: a compiled library may be unloaded and loaded
// again, and code running during exit may still hold one.
std::vector<std::unique_ptr<__tovan_capture_t>>& contexts() {
    static auto* all = new std::vector<std::unique_ptr<__tovan_capture_t>>();
    return *all;
}
std::mutex contexts_mutex;

// One message per context: a full disk would otherwise print one line per variable.
void report(__tovan_capture_t* context, const std::string& message) {
    if (context->error_reported.exchange(true)) return;
    std::fprintf(stderr, "[ERROR] quillon: %s (further capture errors of %s are not shown)\n",
                 message.c_str(), context->name.c_str());
}

std::string safe_component(const char* text) {
    std::string out = text ? text : "";
    for (char& ch : out) {
        const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                          (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' || ch == '.';
        if (!keep) ch = '_';
    }
    // "." and ".." (and hidden names) must not leave or hide in the folder.
    if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
    return out;
}

unsigned long long limit_from_environment() {
    const char* text = std::getenv("QUILLON_CAPTURE_LIMIT");
    if (!text || !*text) return 1;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-') return 1;
    return value;
}

Frame* find_frame(__tovan_capture_t* context, unsigned long long region_id) {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if (it->context == context && it->region_id == region_id) return &*it;
    }
    return nullptr;
}

bool write_file(const fs::path& path, const void* data, size_t size, std::string& error) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    const size_t written = size ? std::fwrite(data, 1, size, out) : 0;
    // Closed in every case: a short write must not leak the stream.
    const bool closed = std::fclose(out) == 0;
    const bool ok = written == size && closed;
    if (!ok) error = "cannot write " + path.string() + ": " + std::strerror(errno);
    return ok;
}

void write_manifest(const Frame& frame) {
    __tovan_capture_t* context = frame.context;
    std::string text = "quillon-capture 1\nfunction " + context->name + "\nregion " +
                       std::to_string(frame.region_id) + "\nexecution " +
                       std::to_string(frame.execution) + "\n";
    for (const Record& r : frame.records) {
        text += "arg " + std::to_string(r.arg_idx) + (r.after ? " out " : " in ") +
                std::to_string(r.primitive_type) + " " + std::to_string(r.size) + " " + r.file +
                "\n";
    }
    for (const auto& [arg_idx, reason] : frame.omitted) {
        text += "omit " + std::to_string(arg_idx) + " " + reason + "\n";
    }
    // Written aside and renamed, so a reader never sees half a manifest.
    const fs::path partial = frame.folder / "manifest.txt.partial";
    std::string error;
    if (!write_file(partial, text.data(), text.size(), error)) {
        report(context, error);
        return;
    }
    std::error_code ec;
    fs::rename(partial, frame.folder / "manifest.txt", ec);
    if (ec) report(context, "cannot write " + (frame.folder / "manifest.txt").string() + ": " +
                                ec.message());
}

} // namespace

extern "C" {

__tovan_capture_t* __tovan_capture_init(const char* function_name, const char* capture_folder) {
    auto context = std::make_unique<__tovan_capture_t>();
    context->name = safe_component(function_name);
    context->limit = limit_from_environment();
    if (capture_folder && *capture_folder) {
        context->root = fs::path(capture_folder) / context->name;
    } else {
        report(context.get(), "no capture folder given; nothing is recorded");
    }
    std::lock_guard lock(contexts_mutex);
    contexts().push_back(std::move(context));
    return contexts().back().get();
}

bool __tovan_capture_enter(__tovan_capture_t* context, unsigned long long region_id) {
    if (!context) return false;
    try {
        Frame frame;
        frame.context = context;
        frame.region_id = region_id;
        if (!context->root.empty()) {
            std::lock_guard lock(context->mutex);
            unsigned long long& count = context->executions[region_id];
            if (context->limit == 0 || count < context->limit) {
                frame.execution = count++;
                frame.recording = true;
            }
        }
        if (frame.recording) {
            frame.folder = context->root / ("region_" + std::to_string(region_id)) /
                           ("exec_" + std::to_string(frame.execution));
            // Leftovers of an earlier process would mix with this capture.
            std::error_code ec;
            fs::remove_all(frame.folder, ec);
            if (!ec) fs::create_directories(frame.folder, ec);
            if (ec) {
                report(context, "cannot create " + frame.folder.string() + ": " + ec.message());
                frame.recording = false;
            }
        }
        frames.push_back(std::move(frame));
        return frames.back().recording;
    } catch (...) {
        return false;
    }
}

void __tovan_capture_raw(__tovan_capture_t* context, int arg_idx, const void* data,
                         long long size, int primitive_type, bool after,
                         unsigned long long region_id) {
    if (!context) return;
    Frame* frame = find_frame(context, region_id);
    if (!frame || !frame->recording || frame->failed) return;
    try {
        const std::string file =
            "arg_" + std::to_string(arg_idx) + (after ? ".out.bin" : ".in.bin");
        if (size < 0 || (size > 0 && !data)) {
            frame->failed = true;
            report(context, "argument " + std::to_string(arg_idx) + " of region " +
                                std::to_string(region_id) +
                                (size < 0 ? " has a negative size" : " has no data"));
            return;
        }
        std::string error;
        if (!write_file(frame->folder / file, data, static_cast<size_t>(size), error)) {
            frame->failed = true;
            report(context, error);
            return;
        }
        Record record{arg_idx, after, primitive_type, size, file};
        for (Record& r : frame->records) {
            if (r.arg_idx == arg_idx && r.after == after) {
                r = std::move(record);
                return;
            }
        }
        frame->records.push_back(std::move(record));
    } catch (...) {
        frame->failed = true;
    }
}

void __tovan_capture_omit(__tovan_capture_t* context, int arg_idx, const char* reason,
                          unsigned long long region_id) {
    if (!context) return;
    Frame* frame = find_frame(context, region_id);
    if (!frame || !frame->recording || frame->failed) return;
    try {
        std::string line = reason ? reason : "";
        // One item per manifest line.
        for (char& ch : line) {
            if (ch == '\n' || ch == '\r') ch = ' ';
        }
        for (const auto& entry : frame->omitted) {
            if (entry.first == arg_idx) return;
        }
        frame->omitted.emplace_back(arg_idx, std::move(line));
    } catch (...) {
        frame->failed = true;
    }
}

void __tovan_capture_end(__tovan_capture_t* context) {
    if (!context) return;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if (it->context != context) continue;
        Frame frame = std::move(*it);
        frames.erase(std::next(it).base());
        if (frame.recording && !frame.failed) {
            try {
                write_manifest(frame);
            } catch (...) {
                report(context, "cannot write the manifest of region " +
                                    std::to_string(frame.region_id));
            }
        }
        return;
    }
}

} // extern "C"
