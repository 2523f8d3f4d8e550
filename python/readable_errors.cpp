#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include "python/bindings.h"

namespace py = pybind11;

namespace velk::python {

namespace {

// The length of the well-formed UTF-8 sequence at the start of text (as Python's strict
// decoder accepts it: no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    }
    return length;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequence_length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

// Every byte that is not part of a well-formed sequence becomes \xNN.
std::string escaped_utf8(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    while (!text.empty()) {
        std::size_t length = sequence_length(text);
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(text.front());
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
            length = 1;
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

// The Python class the binding library's own translation gives each standard exception.
PyObject* python_class_of(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return PyExc_MemoryError;
    if (dynamic_cast<const std::out_of_range*>(&e) != nullptr) return PyExc_IndexError;
    if (dynamic_cast<const std::overflow_error*>(&e) != nullptr) return PyExc_OverflowError;
    if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr ||
        dynamic_cast<const std::domain_error*>(&e) != nullptr ||
        dynamic_cast<const std::length_error*>(&e) != nullptr ||
        dynamic_cast<const std::range_error*>(&e) != nullptr) {
        return PyExc_ValueError;
    }
    return PyExc_RuntimeError;
}

} // namespace

void register_readable_errors() {
    // Messages quote names and document bytes as they came; Python decodes a message as
    // UTF-8 and would raise UnicodeDecodeError instead of the error itself.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const py::error_already_set&) {
            throw;
        } catch (const py::builtin_exception&) {
            throw;
        } catch (const std::exception& e) {
            if (is_valid_utf8(e.what())) throw;  // the binding library's own translation
            PyErr_SetString(python_class_of(e), escaped_utf8(e.what()).c_str());
        }
    });
}

} // namespace velk::python
