#include "ir/structured_control_flow/schedule_properties.h"

#include <climits>
#include <string>

#include "ir/exceptions.h"
#include "ir/known_symbols.h"
#include "ir/structured_control_flow/map.h"

namespace velk {
namespace structured_control_flow {

namespace {

// A count the OpenMP clause takes: an int of at least 1.
bool is_thread_count(const symbolic::Expression& threads) {
    if (!symcore::is_a<symcore::Integer>(*threads)) return false;
    const symcore::integer_class& value =
        static_cast<const symcore::Integer&>(*threads).as_integer_class();
    return value.fits_int64() && value.get_int64() >= 1 && value.get_int64() <= INT_MAX;
}

void check_num_threads(const Map& map, const Function& function, const std::string& text) {
    const std::string refusal = "OpenMP num_threads of map " + std::to_string(map.element_id()) +
                                " must be a positive integer: " + text;
    const symbolic::Expression threads = symbolic::parse(text);
    check_known_symbols(function, threads, "loop " + std::to_string(map.element_id()));
    // A count known here must be one the compiler takes and keeps whole; one known only at run
    // time is the caller's to keep positive.
    if (symcore::is_a_sub<symcore::Number>(*threads) ? !is_thread_count(threads)
                                                     : !symbolic::integer_beyond_64_bits(threads)
                                                            .is_null()) {
        throw InvalidVELKException(refusal);
    }
}

void check_cuda_properties(const Map& map) {
    const std::string of_map = " of map " + std::to_string(map.element_id());
    const auto& properties = map.schedule_type().properties();
    auto dimension = properties.find("dimension");
    if (dimension == properties.end()) {
        throw InvalidVELKException("CUDA dimension" + of_map + " is missing");
    }
    if (!cuda_dimension_of(dimension->second)) {
        throw InvalidVELKException("CUDA dimension" + of_map + " must be 0, 1 or 2: " +
                                   dimension->second);
    }
    if (auto it = properties.find("block_size");
        it != properties.end() && !cuda_block_size_of(it->second)) {
        throw InvalidVELKException("CUDA block_size" + of_map +
                                   " must be a positive integer up to " +
                                   std::to_string(max_cuda_block_size) + ": " + it->second);
    }
    // Without the guard, the threads past the bound run the body and reach past the arrays.
    if (auto it = properties.find("nested_sync"); it != properties.end() && it->second == "true") {
        throw InvalidVELKException("CUDA nested_sync" + of_map + " must be false: " + it->second);
    }
}

}  // namespace

std::optional<int> cuda_dimension_of(std::string_view text) {
    if (text == "0") return 0;
    if (text == "1") return 1;
    if (text == "2") return 2;
    return std::nullopt;
}

std::optional<std::int64_t> cuda_block_size_of(std::string_view text) {
    // Digits as the setter writes them: no sign, blank or leading zero, nothing after them.
    if (text.empty() || text.size() > 4 || text.front() == '0') return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > max_cuda_block_size) return std::nullopt;
    return value;
}

bool is_known_schedule_type(std::string_view value) {
    return value == "SEQUENTIAL" || value == "CPU_PARALLEL" || value == "HIGHWAY" ||
           value == "CUDA";
}

void check_schedule_properties(const Map& map, const Function& function) {
    // A map of another schedule type has no emitter: code generation would fail.
    if (!is_known_schedule_type(map.schedule_type().value())) {
        throw InvalidVELKException("Map " + std::to_string(map.element_id()) +
                                   " has an unknown schedule type: " +
                                   map.schedule_type().value());
    }
    const auto& properties = map.schedule_type().properties();
    // The OpenMP back end prints this property into the map's pragma.
    if (auto it = properties.find("num_threads"); it != properties.end()) {
        check_num_threads(map, function, it->second);
    }
    // The CUDA back end reads these into the launch and the kernel's guard.
    if (map.schedule_type().value() == "CUDA") check_cuda_properties(map);
}

}  // namespace structured_control_flow
}  // namespace velk
