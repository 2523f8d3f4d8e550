#pragma once

#include <ostream>
#include <sstream>
#include <string>

namespace velk::codegen {

// The text stream all generated code is written to. It puts `indent()` spaces in front of the
// first piece written after std::endl (or at the start), so callers write a line as its pieces
// followed by std::endl and nest by raising the indentation by four. Line ends inside a
// written text do not count as line starts. A frozen printer refuses every write.
class PrettyPrinter {
public:
    explicit PrettyPrinter(int indent = 0, bool frozen = false)
        : indent_(indent), frozen_(frozen) {}
    PrettyPrinter(const PrettyPrinter&) = delete;
    PrettyPrinter& operator=(const PrettyPrinter&) = delete;

    void setIndent(int indent) { indent_ = indent; }
    int indent() const { return indent_; }
    void changeIndent(int delta) { indent_ += delta; }

    // Throws std::runtime_error "PrettyPrinter is frozen" and writes nothing when frozen.
    template <class T>
    PrettyPrinter& operator<<(const T& value) {
        check_writable();
        applyIndent();
        stream_ << value;
        return *this;
    }

    // Manipulators never indent; only std::endl marks the start of a new line.
    PrettyPrinter& operator<<(std::ostream& (*manipulator)(std::ostream&));

    // Writes the pending indentation if a line has just started and the indentation is
    // positive; otherwise nothing, and the line start stays pending.
    void applyIndent();

    std::string str() const { return stream_.str(); }
    // Empties the text; indentation, line-start mark and frozen flag stay.
    void clear();

private:
    void check_writable() const;

    std::stringstream stream_{std::ios::in | std::ios::out};
    int indent_;
    bool start_of_line_ = true;
    bool frozen_;
};

} // namespace velk::codegen
