// The stand-in's log record: written by the stand-in, read back by the tests' harness.
//
// A record is one line: every field followed by the byte 0x1F, then '\n'. Inside a field
// the bytes '%', 0x1F, '\n' and '\r' are written as %25, %1F, %0A and %0D, so any
// argument survives. Standard library only, so that the stand-in still builds for Windows.
#ifndef ZELK_TESTS_STANDIN_LOG_FORMAT_H
#define ZELK_TESTS_STANDIN_LOG_FORMAT_H

#include <string>
#include <vector>

constexpr char LOG_FIELD_END = '\x1f';

inline std::string escape_log_field(const std::string& field) {
    std::string out;
    for (char c : field) {
        switch (c) {
            case '%': out += "%25"; break;
            case LOG_FIELD_END: out += "%1F"; break;
            case '\n': out += "%0A"; break;
            case '\r': out += "%0D"; break;
            default: out += c;
        }
    }
    return out;
}

inline int log_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

inline std::string unescape_log_field(const std::string& field) {
    std::string out;
    for (std::string::size_type i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size() && log_hex_digit(field[i + 1]) >= 0 &&
            log_hex_digit(field[i + 2]) >= 0) {
            out += static_cast<char>(log_hex_digit(field[i + 1]) * 16 +
                                     log_hex_digit(field[i + 2]));
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The record's line, '\n' included.
inline std::string log_record(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields) line += escape_log_field(field) + LOG_FIELD_END;
    return line + '\n';
}

// The fields of one line without its '\n'. Bytes after the last field's end mark are no
// field; the result says whether there were none.
inline bool split_log_record(const std::string& line, std::vector<std::string>* fields) {
    std::string::size_type from = 0;
    for (std::string::size_type end; (end = line.find(LOG_FIELD_END, from)) != std::string::npos;
         from = end + 1) {
        fields->push_back(unescape_log_field(line.substr(from, end - from)));
    }
    return from == line.size();
}

#endif
