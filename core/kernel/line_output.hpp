#pragma once

#include <mutex>
#include <string>

#include "util/json.hpp"

namespace vorn_core {

using vorn::json;

// Standard output of the Core host: answers, events and secret requests, one JSON line each, written
// whole under one mutex so lines of different threads never interleave.
class LineOutput {
public:
    explicit LineOutput(int fd)
        : m_fd(fd)
    {
    }

    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // False once the reader is gone.
    bool write_line(const json& message);
    // The same for a line already written as JSON text, without its "\n".
    bool write_text(std::string line);

private:
    std::mutex m_lock;
    int m_fd;
    bool m_broken = false;
};

// Core events as notification lines {"method":"event","params":{"event","data"}}.
class EventSink {
public:
    explicit EventSink(LineOutput& output)
        : m_output(output)
    {
    }

    void emit(const std::string& name, json data);

private:
    LineOutput& m_output;
};

} // namespace vorn_core
