#include "codegen/pretty_printer.h"

#include <stdexcept>

namespace velk::codegen {

void PrettyPrinter::check_writable() const {
    if (frozen_) throw std::runtime_error("PrettyPrinter is frozen");
}

PrettyPrinter& PrettyPrinter::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    check_writable();
    manipulator(stream_);
    // Manipulators compare by address; std::endl for char streams is the one that ends lines.
    using Manipulator = std::ostream& (*)(std::ostream&);
    if (manipulator == static_cast<Manipulator>(std::endl<char, std::char_traits<char>>)) {
        start_of_line_ = true;
    }
    return *this;
}

void PrettyPrinter::applyIndent() {
    if (!start_of_line_ || indent_ <= 0) return;
    // One-shot width: the empty text is padded with the fill character (a blank).
    stream_.width(indent_);
    stream_ << "";
    start_of_line_ = false;
}

void PrettyPrinter::clear() {
    stream_.str(std::string());
    stream_.clear();
}

} // namespace velk::codegen
