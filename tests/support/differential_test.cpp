/*
 * Checks that a rewrite leaves a function's results unchanged by compiling it before and after and
 * calling both on equal inputs. Argument descriptions become slots, slots become inputs for the
 * sizes 0, 1 and the caller's own, and a generated shim lets one call signature reach any
 * function. Calls work on copies of the inputs, so both sides start from the same bytes;
 * afterwards arrays, guards and return values are compared. Outcomes travel as text, where an
 * empty string means agreement, while a description that does not fit the function throws
 * std::invalid_argument. Inputs are built before anything is compiled, and the rewritten function
 * is validated before it is run.
 */
#include "support/differential_test.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "codegen/generated_code.h"
#include "passes/pass.h"
#include "passes/pipeline.h"
#include "symbolic/symbolic.h"
#include "types/array.h"
#include "types/pointer.h"
#include "types/scalar.h"

namespace velk::test_support {

namespace {

using types::PrimitiveType;
using types::TypeID;

// Largest accepted distance between two floating-point results, counted in representable values
// and inclusive: four steps apart still agree, five do not.
constexpr std::int64_t max_ulps = 4;
// Differences listed per argument and size before the rest is only counted.
constexpr int listed_differences = 5;
// Lines of the source diff copied into a report before it is cut short.
constexpr std::size_t diff_lines = 80;

// Unset, empty and "0" mean off; any other text turns validation on, even "false" or "no".
bool validate_each_pass() {
    const char* flag = std::getenv("VELK_VALIDATE_EACH_PASS");
    return flag != nullptr && *flag != '\0' && std::string(flag) != "0";
}

// ---- Arguments ----

// One argument of the function under test: the scalar kind it holds or points to, and how it
// is filled.
struct Slot {
    std::string name;
    bool pointer = false;
    PrimitiveType kind = PrimitiveType::Void;
    // Product of the constant array dimensions under the pointer; it stays 1 when the pointee is
    // itself a scalar.
    std::int64_t scalars_per_pointee = 1;
    Argument fill;
};

// The range tests rely on the order of the PrimitiveType enumerators. A kind accepted here needs a
// case in with_kind, which otherwise throws when the value is created or compared.
bool fillable(PrimitiveType kind) {
    return (kind >= PrimitiveType::Bool && kind <= PrimitiveType::Int64) ||
           (kind >= PrimitiveType::UInt8 && kind <= PrimitiveType::UInt64) ||
           kind == PrimitiveType::Float || kind == PrimitiveType::Double;
}

// Calls f with a value of the C++ type that holds kind.
template <class F>
decltype(auto) with_kind(PrimitiveType kind, F&& f) {
    // The value passed to f only carries a type, which callers recover with decltype. Since the
    // return type is deduced from these returns, f must return the same type for every kind.
    switch (kind) {
    case PrimitiveType::Bool: return f(bool{});
    case PrimitiveType::Int8: return f(std::int8_t{});
    case PrimitiveType::Int16: return f(std::int16_t{});
    case PrimitiveType::Int32: return f(std::int32_t{});
    case PrimitiveType::Int64: return f(std::int64_t{});
    case PrimitiveType::UInt8: return f(std::uint8_t{});
    case PrimitiveType::UInt16: return f(std::uint16_t{});
    case PrimitiveType::UInt32: return f(std::uint32_t{});
    case PrimitiveType::UInt64: return f(std::uint64_t{});
    case PrimitiveType::Float: return f(float{});
    case PrimitiveType::Double: return f(double{});
    default: break;
    }
    throw std::invalid_argument(std::string("no values of kind ") +
                                types::primitive_type_to_string(kind));
}

std::size_t size_of(PrimitiveType kind) {
    return with_kind(kind, [](auto value) { return sizeof(value); });
}

std::invalid_argument unsupported(const std::string& name, const types::IType& type) {
    return std::invalid_argument("Argument " + name + " of type " + type.print() +
                                 " cannot be filled by the differential test helper");
}

// The scalar kind under a pointer's pointee and how many scalars one pointee holds.
void read_pointee(Slot& slot, const types::IType& type) {
    const types::IType* element = &type;
    // A pointer without a pointee type gives no element size to allocate or fill, so it is
    // refused.
    if (type.type_id() == TypeID::Pointer) {
        const auto& pointer = static_cast<const types::Pointer&>(type);
        if (!pointer.has_pointee_type()) throw unsupported(slot.name, type);
        element = &pointer.pointee_type();
    } else {
        // An array argument is passed as a pointer to its first element.
        element = &static_cast<const types::Array&>(type).element_type();
    }
    // Flattens nested arrays into one run of scalars: a pointer to a 4-array of 3-arrays of double
    // gives 4 * 3 = 12 scalars per pointee. The outermost length of an array argument is not part
    // of this product; slots_of adds it to the count expression.
    while (element->type_id() == TypeID::Array) {
        const auto& array = static_cast<const types::Array&>(*element);
        const symbolic::Expression count = array.num_elements();
        // Inner dimensions must be plain integers, because the factor is fixed here, before any
        // size or argument value is known.
        if (!symcore::is_a<symcore::Integer>(*count)) throw unsupported(slot.name, type);
        slot.scalars_per_pointee *= symcore::down_cast<symcore::Integer>(*count).as_int();
        element = &array.element_type();
    }
    if (element->type_id() != TypeID::Scalar || !fillable(element->primitive_type())) {
        throw unsupported(slot.name, type);
    }
    slot.kind = element->primitive_type();
}

// Works in two steps: each argument first gets a default fill derived from its type, then the
// caller's descriptions replace the defaults by name. The slots keep the argument order of the
// function, which the shim relies on when it reads them by position.
std::vector<Slot> slots_of(const StructuredVELK& function, const std::vector<Argument>& fills) {
    std::vector<Slot> slots;
    for (const std::string& name : function.arguments()) {
        const types::IType& type = function.type(name);
        Slot slot;
        slot.name = name;
        if (type.type_id() == TypeID::Scalar) {
            if (!fillable(type.primitive_type())) throw unsupported(name, type);
            slot.kind = type.primitive_type();
            if (slot.kind == PrimitiveType::Bool) {
                slot.fill = Argument::random(name, 0, 1);
            } else if (types::is_integer_kind(slot.kind)) {
                // Integer scalars follow the test size by default, so a length argument matches
                // the default length of pointer arguments.
                slot.fill = Argument::value(name, "size");
            } else {
                slot.fill = Argument::random(name, -10, 10);
            }
        } else if (type.type_id() == TypeID::Pointer || type.type_id() == TypeID::Array) {
            slot.pointer = true;
            read_pointee(slot, type);
            // An array argument has its own length, possibly over other arguments.
            const std::string pointees =
                type.type_id() == TypeID::Array
                    ? "(" + symcore::str(*static_cast<const types::Array&>(type).num_elements()) +
                          ")"
                    : "size";
            // The count is in scalars. A pointer to 3-arrays gives "3*size", and an array of
            // length N + 1 gives "1*(N + 1)", where the parentheses keep the factor applied to the
            // whole length.
            slot.fill = Argument::array(
                name, std::to_string(slot.scalars_per_pointee) + "*" + pointees);
        } else {
            throw unsupported(name, type);
        }
        slots.push_back(slot);
    }
    std::vector<std::string> seen;
    for (const Argument& fill : fills) {
        auto slot = std::find_if(slots.begin(), slots.end(),
                                 [&](const Slot& s) { return s.name == fill.name; });
        if (slot == slots.end()) {
            throw std::invalid_argument("No argument " + fill.name + " in function " +
                                        function.name());
        }
        // A second description would silently replace the first, so it is an error.
        if (std::find(seen.begin(), seen.end(), fill.name) != seen.end()) {
            throw std::invalid_argument("Argument " + fill.name + " is described twice");
        }
        seen.push_back(fill.name);
        const bool integer_scalar = !slot->pointer && types::is_integer_kind(slot->kind);
        // Array fills need a pointer or array argument, random fills need a scalar, and value
        // expressions need an integer scalar, since evaluate yields integers.
        const bool fits = fill.kind == Argument::Kind::Array    ? slot->pointer
                          : fill.kind == Argument::Kind::Random ? !slot->pointer
                                                                : integer_scalar;
        if (!fits) {
            throw std::invalid_argument("Argument " + fill.name + " of type " +
                                        function.type(fill.name).print() +
                                        " cannot be filled that way");
        }
        // Replaces the default as a whole. A count given by the caller is therefore taken in
        // scalars and is not multiplied by scalars_per_pointee: for a pointer to 3-arrays, room
        // for n pointees must be written as "3*n".
        slot->fill = fill;
    }
    return slots;
}

// Parses the text, substitutes the known names one after another and requires the outcome to be an
// integer: "2*size + 1" with size 3 gives 7. The parameter what only names the expression's role
// in error messages.
std::int64_t evaluate(const std::string& text,
                      const std::vector<std::pair<std::string, std::int64_t>>& values,
                      const std::string& what) {
    symbolic::Expression expression;
    try {
        expression = symbolic::parse(text);
    } catch (const std::exception& e) {
        throw std::invalid_argument(what + ": cannot read \"" + text + "\": " + e.what());
    }
    for (const auto& [name, value] : values) {
        expression = symbolic::subs(expression, symbolic::symbol(name), symbolic::integer(value));
    }
    // A name without a value leaves a symbolic expression behind, and a division may leave a
    // fraction; both are rejected here, with the remaining expression in the message.
    if (!symcore::is_a<symcore::Integer>(*expression)) {
        throw std::invalid_argument(what + ": \"" + text + "\" is no integer here (" +
                                    symcore::str(*expression) + ")");
    }
    return symcore::down_cast<symcore::Integer>(*expression).as_int();
}

// ---- Values ----

template <class T>
T draw(std::mt19937_64& random, double low, double high, const std::string& name,
       bool integral) {
    // Written as a negation so that a NaN bound, for which every comparison is false, is refused
    // as well.
    if (!(low <= high)) {
        throw std::invalid_argument("Argument " + name + ": the range [" + std::to_string(low) +
                                    ", " + std::to_string(high) + "] is empty");
    }
    if constexpr (std::is_floating_point_v<T>) {
        // Whole numbers in a floating-point kind are drawn as 64-bit integers and then converted,
        // so the bounds are rounded inwards: [-2.5, 2.5] yields -2 to 2.
        if (integral) return static_cast<T>(draw<std::int64_t>(random, low, high, name, true));
        return static_cast<T>(std::uniform_real_distribution<double>(low, high)(random));
    } else {
        // Clamped far inside the 64-bit range, so the conversions back are exact.
        constexpr double limit = 4e18;
        // Narrows the range to whole numbers that T can hold. For an unsigned 8-bit kind, [-10,
        // 10] becomes 0 to 10. The largest 64-bit integer rounds up when turned into a double, so
        // without the limit the cast back could overflow.
        const double lowest = std::max({std::ceil(low), -limit,
                                        static_cast<double>(std::numeric_limits<T>::lowest())});
        const double highest = std::min({std::floor(high), limit,
                                         static_cast<double>(std::numeric_limits<T>::max())});
        // Happens when no whole number lies between the bounds, as in [0.2, 0.8] which rounds to 1
        // and 0, or when the range lies outside the kind.
        if (lowest > highest) {
            throw std::invalid_argument("Argument " + name + ": no value of its kind lies in [" +
                                        std::to_string(low) + ", " + std::to_string(high) + "]");
        }
        // The distribution runs on 64-bit integers for every integer kind, because the standard
        // does not allow it to be instantiated with bool or 8-bit types.
        return static_cast<T>(std::uniform_int_distribution<std::int64_t>(
            static_cast<std::int64_t>(lowest), static_cast<std::int64_t>(highest))(random));
    }
}

template <class T>
std::string show(T value) {
    std::ostringstream text;
    if constexpr (std::is_floating_point_v<T>) {
        // With max_digits10 digits, two different values never print alike, so a reported
        // difference is visible in the text.
        text << std::setprecision(std::numeric_limits<T>::max_digits10) << value;
    } else if constexpr (std::is_signed_v<T>) {
        // Widened because a stream prints 8-bit integers as characters.
        text << static_cast<std::int64_t>(value);
    } else {
        text << static_cast<std::uint64_t>(value);
    }
    return text.str();
}

// Floating-point kinds get the tolerance of same_float; integers and bool must match exactly.
template <class T>
bool same(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        return same_float(a, b);
    } else {
        return a == b;
    }
}

template <class T>
T load(const unsigned char* bytes, std::size_t index) {
    T value;
    // Copies the bytes out instead of casting the pointer, so the storage need not be aligned for
    // T or hold an object of that type.
    std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
    return value;
}

// Distance in representable values; +0 and -0 are one point.
template <class T, class Bits>
bool within_ulps(T a, T b) {
    // Two NaNs agree whatever their sign or payload; a NaN against a number does not.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // Also settles equal infinities before the next line refuses them.
    if (a == b) return true;
    // In bit order infinity is the direct neighbour of the largest finite value, so without this
    // line an overflow to infinity could pass as one step.
    if (std::isinf(a) || std::isinf(b)) return false;
    auto key = [](T x) {
        Bits bits;
        std::memcpy(&bits, &x, sizeof(x));
        // Maps the bits onto a line that rises with the value. Negative numbers have the sign bit
        // set and grow in bits as they fall in value, so they are mirrored: -0 becomes 0 and the
        // negative value closest to zero becomes -1.
        return bits < 0 ? static_cast<__int128>(std::numeric_limits<Bits>::min()) - bits
                        : static_cast<__int128>(bits);
    };
    // The keys of a large negative and a large positive double lie further apart than 64 bits can
    // express, hence the 128-bit type.
    const __int128 distance = key(a) - key(b);
    return (distance < 0 ? -distance : distance) <= max_ulps;
}

// ---- Running ----

bool sanitized() {
    // Looks for the sanitizer's entry point in the running process instead of testing a compile
    // flag. The static keeps the answer of the first call, so allocations within one run agree on
    // whether guards are used.
    static const bool loaded = dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
    return loaded;
}

// The pattern depends on the position: k = 0 gives 0xA5 and k = 1 gives 0xBA. As 31 is odd, 256
// consecutive positions hold 256 different bytes, so a run of one repeated byte cannot pass for an
// untouched guard.
unsigned char guard_byte(std::size_t k) {
    return static_cast<unsigned char>(0xA5 ^ (k * 31));
}

// The inputs of one size: a slot of bytes per argument (a pointer's slot holds the address of
// its array), as the shim reads them.
struct Inputs {
    struct Value {
        // Holds the argument itself or, for a pointer, the address of its array. The shim reads it
        // through a typed pointer, which is why it is aligned. Moving a Value leaves the array
        // where it is, so the stored address stays valid.
        alignas(16) unsigned char scalar[16] = {};
        std::unique_ptr<unsigned char[]> array;
        std::size_t count = 0;  // elements of the array
        // Size of the array proper, without the guard that follows it.
        std::size_t bytes = 0;
        std::size_t guard = 0;

        // Never null, even for no elements. Past the end lies a guard of known bytes, so a
        // write past the end is seen after the call; under the address sanitizer the array is
        // exactly as large as asked instead, so the sanitizer sees every stray access. The
        // slot holds the address, as the argument is passed.
        void allocate(std::size_t elements, std::size_t size) {
            count = elements;
            bytes = size;
            // Grows with the array so that a write at about twice the intended index still lands
            // inside: 10 doubles take 80 bytes and get a guard of 144. An array without elements
            // still has 64.
            guard = sanitized() ? 0 : size + 64;
            // The elements are left uninitialised; make_inputs or copy must fill them before they
            // are read.
            array.reset(new unsigned char[size + guard]);
            for (std::size_t k = 0; k < guard; ++k) array[size + k] = guard_byte(k);
            void* address = array.get();
            std::memcpy(scalar, &address, sizeof(address));
        }

        bool overrun() const {
            for (std::size_t k = 0; k < guard; ++k) {
                if (array[bytes + k] != guard_byte(k)) return true;
            }
            return false;
        }
    };

    std::vector<Value> values;
    std::string scalars;  // "n = 3, alpha = 0.5", for the report

    // Equal values in arrays of their own.
    Inputs copy() const {
        Inputs result;
        result.scalars = scalars;
        for (const Value& value : values) {
            Value& copied = result.values.emplace_back();
            // Must come before allocate. For a pointer this copies the address of the source's
            // array, which allocate then overwrites with the new one; in the other order both
            // would share an array.
            std::memcpy(copied.scalar, value.scalar, sizeof(copied.scalar));
            if (value.array) copied.allocate(value.count, value.bytes);
            if (value.bytes > 0) std::memcpy(copied.array.get(), value.array.get(), value.bytes);
        }
        return result;
    }
};

// Fills the scalars in a first pass and the arrays in a second, drawing from one random sequence.
// The result depends on the slots and the size alone.
Inputs make_inputs(const std::vector<Slot>& slots, std::int64_t size) {
    Inputs inputs;
    inputs.values.resize(slots.size());
    // Seeded by the size, so a failure reported for a size comes back with the same inputs on the
    // next run, and different sizes draw different data.
    std::mt19937_64 random(0x5eed0000u + static_cast<std::uint64_t>(size));
    std::vector<std::pair<std::string, std::int64_t>> integers = {{"size", size}};

    // Scalars first: array counts may read the integer ones.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Slot& slot = slots[i];
        if (slot.pointer) continue;
        const std::string shown = with_kind(slot.kind, [&](auto zero) {
            using T = decltype(zero);
            T value;
            if (slot.fill.kind == Argument::Kind::Value) {
                // A scalar's expression sees nothing but size; the values of other arguments are
                // available to array counts, not here.
                const std::int64_t number =
                    evaluate(slot.fill.expression, {{"size", size}}, "Argument " + slot.name);
                value = static_cast<T>(number);
                // Converting back reveals a value the kind cannot hold: 300 stored in a signed
                // 8-bit integer comes back as 44.
                if (static_cast<std::int64_t>(value) != number) {
                    throw std::invalid_argument("Argument " + slot.name + ": " +
                                                std::to_string(number) + " does not fit its kind");
                }
            } else {
                value = draw<T>(random, slot.fill.low, slot.fill.high, slot.name,
                                slot.fill.integral);
            }
            std::memcpy(inputs.values[i].scalar, &value, sizeof(value));
            // Floating-point arguments stay out of the list, so a count that names one fails in
            // evaluate.
            if constexpr (!std::is_floating_point_v<T>) {
                integers.emplace_back(slot.name, static_cast<std::int64_t>(value));
            }
            return show(value);
        });
        inputs.scalars += (inputs.scalars.empty() ? "" : ", ") + slot.name + " = " + shown;
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Slot& slot = slots[i];
        if (!slot.pointer) continue;
        // With the count "1*(n + 1)" and an argument n = 3, this gives 4 elements.
        const std::int64_t count = evaluate(slot.fill.expression, integers,
                                            "Element count of argument " + slot.name);
        // Size 0 is always tested, so a count such as "size - 1" ends up here with -1. Zero is
        // accepted and gives an array without elements.
        if (count < 0) {
            throw std::invalid_argument("Element count of argument " + slot.name + " is " +
                                        std::to_string(count) + " for size " +
                                        std::to_string(size));
        }
        Inputs::Value& value = inputs.values[i];
        value.allocate(static_cast<std::size_t>(count),
                       static_cast<std::size_t>(count) * size_of(slot.kind));
        with_kind(slot.kind, [&](auto zero) {
            using T = decltype(zero);
            for (std::size_t k = 0; k < value.count; ++k) {
                const T element =
                    draw<T>(random, slot.fill.low, slot.fill.high, slot.name, slot.fill.integral);
                std::memcpy(value.array.get() + k * sizeof(T), &element, sizeof(T));
            }
            return 0;
        });
    }
    return inputs;
}

// A caller compiled into the function's library: it reads each argument from its slot and
// stores the return value, whatever the signature.
std::string shim(const StructuredVELK& function, const std::string& entry) {
    // The template deduces the return and parameter types from the function's address, so the
    // signature is never spelled out here. The macro guard lets several shims stand in one source
    // without defining the templates twice, and extern "C" keeps the entry name unmangled for the
    // symbol lookup.
    return R"(
#include <cstddef>
#include <type_traits>
#include <utility>

namespace {
#ifndef VELK_DIFFERENTIAL_INVOKE
#define VELK_DIFFERENTIAL_INVOKE
template <class R, class... A, std::size_t... I>
void velk_differential_invoke(R (*function)(A...), void** arguments, void* result,
                              std::index_sequence<I...>) {
    (void)arguments;
    if constexpr (std::is_void_v<R>) {
        (void)result;
        function(*static_cast<A*>(arguments[I])...);
    } else {
        *static_cast<R*>(result) = function(*static_cast<A*>(arguments[I])...);
    }
}
template <class R, class... A>
void velk_differential_invoke(R (*function)(A...), void** arguments, void* result) {
    velk_differential_invoke(function, arguments, result, std::index_sequence_for<A...>());
}
#endif
}  // namespace

extern "C" void )" + entry + R"((void** arguments, void* result) {
    velk_differential_invoke(&)" +
           function.name() + R"(, arguments, result);
}
)";
}

using Call = void (*)(void**, void*);
// Entry point when a library holds one function; the batch comparison appends an underscore and
// the function's name.
constexpr const char* shim_name = "velk_differential_call";

// What a call leaves behind: the arrays as it changed them, and the bytes of the return value,
// which stay zero for a void function.
struct Outcome {
    Inputs memory;
    alignas(16) unsigned char result[16] = {};
};

// Calls on a private copy, so the inputs remain untouched for the other function. The slot
// addresses are collected after the copy is complete, since the vector must not grow once they are
// taken.
Outcome run(Call call, const Inputs& inputs) {
    Outcome outcome{inputs.copy()};
    std::vector<void*> arguments;
    for (auto& value : outcome.memory.values) arguments.push_back(value.scalar);
    call(arguments.data(), outcome.result);
    return outcome;
}

// The arrays the call wrote past the end of, as "A, B", or "".
std::string overruns(const std::vector<Slot>& slots, const Outcome& outcome) {
    std::string names;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].pointer || !outcome.memory.values[i].overrun()) continue;
        names += (names.empty() ? "" : ", ") + slots[i].name + " (count " +
                 std::to_string(outcome.memory.values[i].count) + ")";
    }
    return names;
}

// The differences of one size, one line each, or "".
std::string differences(const std::vector<Slot>& slots, PrimitiveType return_kind,
                        const Outcome& before, const Outcome& after) {
    // Compares array contents and the return value, not the scalar slots, since scalars are passed
    // by value. Both outcomes stem from the same inputs, so the element counts match.
    std::string lines;
    if (const std::string names = overruns(slots, after); !names.empty()) {
        lines += "  written past the end of " + names + "\n";
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].pointer) continue;
        const auto& a = before.memory.values[i];
        const auto& b = after.memory.values[i];
        int found = 0;
        with_kind(slots[i].kind, [&](auto zero) {
            using T = decltype(zero);
            for (std::size_t k = 0; k < a.count; ++k) {
                const T x = load<T>(a.array.get(), k);
                const T y = load<T>(b.array.get(), k);
                if (same(x, y)) continue;
                // Counts on past the listing limit: with 12 differing elements, five are shown and
                // the line after the loop reports 7 more.
                if (found++ < listed_differences) {
                    lines += "  " + slots[i].name + "[" + std::to_string(k) + "]: before " +
                             show(x) + ", after " + show(y) + "\n";
                }
            }
            return 0;
        });
        if (found > listed_differences) {
            lines += "  " + slots[i].name + ": " + std::to_string(found - listed_differences) +
                     " more elements differ\n";
        }
    }
    if (return_kind != PrimitiveType::Void) {
        with_kind(return_kind, [&](auto zero) {
            using T = decltype(zero);
            const T x = load<T>(before.result, 0);
            const T y = load<T>(after.result, 0);
            if (!same(x, y)) {
                lines += "  return value: before " + show(x) + ", after " + show(y) + "\n";
            }
            return 0;
        });
    }
    return lines;
}

// Keeps both sources in a folder of their own and returns where they are, with their diff.
std::string kept_sources(const std::string& before_source, const std::string& after_source) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velk_differential_XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why the path is held in a modifiable
    // string. Failing to create the folder costs the report its sources but not its differences.
    if (mkdtemp(pattern.data()) == nullptr) return "(the sources could not be kept)\n";
    const std::filesystem::path folder = pattern;
    const std::string first = (folder / "before.cpp").string();
    const std::string second = (folder / "after.cpp").string();
    std::ofstream(first) << before_source;
    std::ofstream(second) << after_source;
    std::string text = "sources: " + first + " and " + second + "\n";
    const CommandResult diff = run_command({"diff", "-u", first, second});
    // diff exits with 0 when the files are equal. That can happen here, for instance when a
    // function's result depends on something other than its inputs.
    if (diff.status == 0) return text + "the two sources are the same\n";
    std::istringstream lines(diff.output);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        // The test runs before the line is added, so exactly 80 lines appear and the note follows
        // only if there is an 81st.
        if (count++ == diff_lines) {
            text += "(diff cut short)\n";
            break;
        }
        text += line + "\n";
    }
    return text;
}

// Rendered as text, for example "(n: ..., x: ...) -> ...", and compared as such in prepare.
// Renaming or reordering arguments therefore counts as a change, as well as a new type.
std::string signature(const StructuredVELK& function) {
    std::string text = "(";
    for (const std::string& name : function.arguments()) {
        text += (text.size() > 1 ? ", " : "") + name + ": " + function.type(name).print();
    }
    return text + ") -> " + function.return_type().print();
}

std::unique_ptr<CompiledFunction> compile(const StructuredVELK& function, std::string& failure,
                                          const char* which) {
    // The library is built from a clone, as the function passed in is const.
    std::unique_ptr<StructuredVELK> copy = function.clone();
    try {
        // On success failure is left alone; a null return always comes with a text in it.
        return std::make_unique<CompiledFunction>(*copy, shim(function, shim_name));
    } catch (const std::exception& e) {
        failure = std::string("The function ") + which +
                  " the rewrite cannot be compiled or loaded: " + e.what();
        return nullptr;
    }
}

// What two functions are compared on: their arguments, return kind and the inputs per size.
struct Comparison {
    std::vector<Slot> slots;
    PrimitiveType return_kind = PrimitiveType::Void;
    // Runs in parallel with inputs: inputs[k] was made for sizes[k].
    std::vector<std::int64_t> sizes;
    std::vector<Inputs> inputs;
};

// Fills comparison; a failure text when the two cannot be compared, "" otherwise. Throws
// std::invalid_argument for an argument list that does not fit.
std::string prepare(const StructuredVELK& before, const StructuredVELK& after,
                    const std::vector<Argument>& arguments,
                    const std::vector<std::int64_t>& sizes, Comparison& comparison) {
    // Both functions are called with the same slots, so the argument lists must agree before
    // anything else is done. The slots are then read from the first function and hold for both.
    if (signature(before) != signature(after)) {
        return "The rewrite changed the signature: " + signature(before) + " became " +
               signature(after);
    }
    comparison.slots = slots_of(before, arguments);
    const types::IType& return_type = before.return_type();
    // Void passes, although it is not fillable: there is simply no return value to compare.
    if (return_type.type_id() != TypeID::Scalar ||
        (return_type.primitive_type() != PrimitiveType::Void &&
         !fillable(return_type.primitive_type()))) {
        throw std::invalid_argument("Return type " + return_type.print() +
                                    " cannot be compared by the differential test helper");
    }
    comparison.return_kind = return_type.primitive_type();

    // The empty and the single-element case are always included. The caller's sizes follow in
    // their order without repeats, so {1, 8, 8} yields {0, 1, 8}.
    comparison.sizes = {0, 1};
    for (std::int64_t size : sizes) {
        if (std::find(comparison.sizes.begin(), comparison.sizes.end(), size) ==
            comparison.sizes.end()) {
            comparison.sizes.push_back(size);
        }
    }
    // Inputs first: a description that does not fit fails before anything is compiled.
    for (std::int64_t size : comparison.sizes) {
        comparison.inputs.push_back(make_inputs(comparison.slots, size));
    }
    return "";
}

// The differences of the two calls, size by size; "" when they agree.
std::string compare_calls(const Comparison& comparison, Call call_before, Call call_after) {
    std::string report;
    for (std::size_t k = 0; k < comparison.sizes.size(); ++k) {
        const Inputs& inputs = comparison.inputs[k];
        const std::string heading = "size " + std::to_string(comparison.sizes[k]) +
                                    (inputs.scalars.empty() ? "" : " (" + inputs.scalars + ")");
        const Outcome first = run(call_before, inputs);
        // An overrun by the first function means the test describes too little memory, not that
        // the rewrite is wrong. It ends the comparison at once and drops differences already
        // found. An overrun by the second function is reported as a difference instead.
        if (const std::string names = overruns(comparison.slots, first); !names.empty()) {
            // Both compare_results overloads recognise this case by the opening words "The
            // function before", so the wording here and the prefix there must change together.
            return "The function before the rewrite writes past the end of " + names + " at " +
                   heading + ": describe larger arrays";
        }
        const Outcome second = run(call_after, inputs);
        const std::string lines =
            differences(comparison.slots, comparison.return_kind, first, second);
        if (!lines.empty()) report += heading + ":\n" + lines;
    }
    return report;
}

}  // namespace

Argument Argument::value(const std::string& name, const std::string& expression) {
    return {name, Kind::Value, expression};
}

// A random scalar has no expression. The braces fill the fields by position, so they must follow
// the order in which Argument declares them.
Argument Argument::random(const std::string& name, double low, double high, bool integral) {
    return {name, Kind::Random, "", low, high, integral};
}

// Here the expression field carries the element count, counted in scalars; low, high and integral
// apply to each element.
Argument Argument::array(const std::string& name, const std::string& count, double low,
                         double high, bool integral) {
    return {name, Kind::Array, count, low, high, integral};
}

Rewrite::Rewrite(passes::Pass& pass) : step_(step_of(pass)) {}

Rewrite::Step Rewrite::step_of(passes::Pass& pass) {
    // Captures the pass by reference, so the pass must outlive the Rewrite built from it.
    return [&pass](builder::StructuredVELKBuilder& builder,
                   analysis::AnalysisManager& analysis_manager) {
        return run_checked(pass, builder, analysis_manager);
    };
}

bool run_checked(passes::Pass& pass, builder::StructuredVELKBuilder& builder,
                 analysis::AnalysisManager& analysis_manager) {
    auto* pipeline = dynamic_cast<passes::Pipeline*>(&pass);
    // A pass that is no pipeline has no intermediate states to inspect and is run directly.
    if (pipeline == nullptr) return pass.run(builder, analysis_manager, false);
    if (!validate_each_pass()) return pipeline->run(builder, analysis_manager);
    return pipeline->run_observed(
        builder, analysis_manager, [&](const passes::Pass& member, bool applied) {
            try {
                // Validating after each member names the first pass that leaves an invalid
                // function, whereas a check at the end would only show that one of them did.
                builder.subject().validate();
            } catch (const std::exception& e) {
                throw std::runtime_error("The function does not validate after pass \"" +
                                         member.name() + "\" of pipeline \"" + pipeline->name() +
                                         "\" (" + (applied ? "applied" : "reported no change") +
                                         "): " + e.what());
            }
        });
}

// The integer type must be as wide as the floating-point type, because its bits are copied over.
// Near 1.0 the tolerance is about 9e-16.
bool same_float(double a, double b) {
    return within_ulps<double, std::int64_t>(a, b);
}

// Counted in float steps rather than after widening to double: near 1.0 four steps are about 5e-7,
// while in double they would be far too strict.
bool same_float(float a, float b) {
    return within_ulps<float, std::int32_t>(a, b);
}

// Returns the first obstacle as text: a changed signature, then a compile failure of either side,
// then differing results. Unfit argument descriptions leave as exceptions from prepare.
std::string compare_results(const StructuredVELK& before, const StructuredVELK& after,
                            const std::vector<Argument>& arguments,
                            const std::vector<std::int64_t>& sizes) {
    Comparison comparison;
    if (std::string failure = prepare(before, after, arguments, sizes, comparison);
        !failure.empty()) {
        return failure;
    }
    std::string failure;
    const auto compiled_before = compile(before, failure, "before");
    if (!compiled_before) return failure;
    const auto compiled_after = compile(after, failure, "after");
    if (!compiled_after) return failure;
    const std::string report =
        compare_calls(comparison, reinterpret_cast<Call>(compiled_before->symbol(shim_name)),
                      reinterpret_cast<Call>(compiled_after->symbol(shim_name)));
    // Overrun reports get no sources or diff attached, since they concern the test's array sizes
    // rather than the rewrite.
    if (report.empty() || report.rfind("The function before", 0) == 0) return report;
    return "Results of " + before.name() + " differ before and after the rewrite\n" + report +
           kept_sources(compiled_before->files().source, compiled_after->files().source);
}

// Builds one library for all pairs instead of two per pair. A non-empty entry in reports marks a
// pair as settled, and the later loops skip it.
std::vector<std::string> compare_results(
    const std::vector<std::pair<const StructuredVELK*, const StructuredVELK*>>& pairs,
    const std::vector<Argument>& arguments, const std::vector<std::int64_t>& sizes) {
    std::vector<std::string> reports(pairs.size());
    std::vector<Comparison> comparisons(pairs.size());
    std::vector<std::unique_ptr<StructuredVELK>> copies;
    std::vector<StructuredVELK*> functions;
    std::string shims;
    // Functions share one library, so a name may stand for one object only.
    std::map<std::string, const StructuredVELK*> names;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const auto [before, after] = pairs[k];
        reports[k] = prepare(*before, *after, arguments, sizes, comparisons[k]);
        if (!reports[k].empty()) continue;
        for (const StructuredVELK* function : {before, after}) {
            // A function may stand in several pairs.
            const auto [known, added] = names.try_emplace(function->name(), function);
            // Compares addresses, not contents: the same object may recur in several pairs, but
            // two objects with one name are refused, even as the two sides of one pair.
            if (!added && known->second != function) {
                throw std::invalid_argument("Two functions named " + function->name());
            }
            if (!added) continue;
            // The clones are owned here while functions holds plain pointers to them; growing the
            // vector moves the owners, not the functions.
            copies.push_back(function->clone());
            functions.push_back(copies.back().get());
            shims += shim(*function, std::string(shim_name) + "_" + function->name());
        }
    }
    // Reached with no pairs, or when prepare has rejected each one; there is nothing to compile.
    if (functions.empty()) return reports;
    std::unique_ptr<CompiledFunction> library;
    try {
        library = std::make_unique<CompiledFunction>(functions, shims);
    } catch (const std::exception&) {
        // One function that does not compile would hide the others: each pair on its own.
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            if (reports[k].empty()) {
                // Prepares the pair anew, but the inputs are the same, since their seed depends on
                // the size alone.
                reports[k] = compare_results(*pairs[k].first, *pairs[k].second, arguments, sizes);
            }
        }
        return reports;
    }
    const auto call = [&](const StructuredVELK& function) {
        return reinterpret_cast<Call>(
            library->symbol(std::string(shim_name) + "_" + function.name()));
    };
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        if (!reports[k].empty()) continue;
        const auto [before, after] = pairs[k];
        const std::string report =
            compare_calls(comparisons[k], call(*before), call(*after));
        if (report.empty() || report.rfind("The function before", 0) == 0) {
            reports[k] = report;
            continue;
        }
        // Generates each function's source by itself, so the diff sets two functions side by side
        // rather than the joint source of the library.
        auto before_copy = before->clone();
        auto after_copy = after->clone();
        reports[k] = "Results of " + before->name() + " and " + after->name() + " differ\n" +
                     report +
                     kept_sources(generate_files(*before_copy).source,
                                  generate_files(*after_copy).source);
    }
    return reports;
}

// Clones, rewrites, validates and compares, and stops at the first step that fails. The rewritten
// copy stays in the result from then on, so a caller can inspect it after a failure too. Results
// are compared even when the rewrite reports no change.
DifferentialResult differential_run(const StructuredVELK& function, const Rewrite& rewrite,
                                    const std::vector<Argument>& arguments,
                                    const std::vector<std::int64_t>& sizes) {
    DifferentialResult result;
    try {
        function.validate();
    } catch (const std::exception& e) {
        result.failure = std::string("The function does not validate before the rewrite: ") +
                         e.what();
        return result;
    }
    result.rewritten = function.clone();
    // The copy starts with the constructor's assumptions only; give it the ones both know.
    for (const auto& [symbol, assumption] : function.assumptions()) {
        // Assumptions on symbols the copy does not know are passed over.
        if (result.rewritten->has_assumption(symbol)) {
            result.rewritten->assumption(symbol) = assumption;
        }
    }
    {
        // The block ends the lives of the builder and the analysis manager, which refer to the
        // copy, before it is validated and compiled.
        builder::StructuredVELKBuilder builder(*result.rewritten);
        analysis::AnalysisManager analysis_manager(*result.rewritten);
        try {
            result.applied = rewrite(builder, analysis_manager);
        } catch (const std::exception& e) {
            result.failure = std::string("The rewrite failed: ") + e.what();
            return result;
        }
    }
    try {
        result.rewritten->validate();
    } catch (const std::exception& e) {
        result.failure =
            std::string("The function does not validate after the rewrite: ") + e.what();
        return result;
    }
    // Not wrapped in a try block: a wrong argument description is a mistake in the test and leaves
    // as std::invalid_argument instead of becoming a failure text.
    result.failure = compare_results(function, *result.rewritten, arguments, sizes);
    return result;
}

DifferentialResult expect_same_results(const StructuredVELK& function, const Rewrite& rewrite,
                                       const std::vector<Argument>& arguments,
                                       const std::vector<std::int64_t>& sizes) {
    DifferentialResult result = differential_run(function, rewrite, arguments, sizes);
    // Records a non-fatal failure, so the calling test goes on and can still check whether the
    // rewrite applied and what it produced.
    if (!result.failure.empty()) ADD_FAILURE() << result.failure;
    return result;
}

}  // namespace velk::test_support
