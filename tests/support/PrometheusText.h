#pragma once

// Reading a Prometheus text page in tests: fetch it, have promtool check it, and read
// one sample's value.

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <httplib.h>

namespace promtest {

struct Page {
    int Status = 0;  // 0: no answer
    std::string ContentType;
    std::string Text;
};

inline Page Scrape(int port, const std::string& path = "/metrics") {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    auto res = client.Get(path);
    if (!res) {
        return {};
    }
    return {res->status, res->get_header_value("Content-Type"), res->body};
}

struct Check {
    int Code = -1;
    std::string Output;
};

// `promtool check metrics` on the text: exit code 0 when it is valid exposition
// format (lint problems such as a counter without the _total suffix fail it too).
inline Check PromtoolCheck(const std::string& text) {
    char path[] = "/tmp/throng-metrics-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    std::ofstream(path) << text;
    const std::string cmd = std::string(THRONG_PROMTOOL) + " check metrics < " + path + " 2>&1";
    Check c;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p != nullptr) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p) != nullptr) {
            c.Output += buf;
        }
        const int rc = ::pclose(p);
        c.Code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::remove(path);
    return c;
}

// The value of the sample written exactly as `series` (a name, with its labels in
// braces as the page writes them), or none.
inline std::optional<double> Value(const std::string& text, const std::string& series) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 &&
            line[series.size()] == ' ') {
            return std::stod(line.substr(series.size() + 1));
        }
    }
    return std::nullopt;
}

}  // namespace promtest
