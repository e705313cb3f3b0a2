// Traces of the host's calls as tests compare them: object numbers count
// every object a host ever made, so they are renumbered per class in order
// of first appearance, and a written expectation can name them.
#pragma once

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "instrument/started_host.hpp"

namespace kvx::testing_support {

inline std::vector<std::string> Normalized(const std::vector<std::string>& lines) {
    static const std::regex object(R"(([A-Za-z]+)#(\d+))");
    std::map<std::string, std::map<std::string, int>> numbers;
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        std::string result;
        std::size_t last = 0;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), object); it != std::sregex_iterator(); ++it) {
            const std::smatch& m = *it;
            result += line.substr(last, static_cast<std::size_t>(m.position()) - last);
            auto& perClass = numbers[m[1].str()];
            auto found = perClass.try_emplace(m[2].str(), static_cast<int>(perClass.size()) + 1).first;
            result += m[1].str() + "#" + std::to_string(found->second);
            last = static_cast<std::size_t>(m.position() + m.length());
        }
        result += line.substr(last);
        out.push_back(result);
    }
    return out;
}

// The calls `operation` makes, recorded from a cleared recorder.
template <class F>
std::vector<std::string> Traced(instrument::StartedHost& s, F&& operation) {
    auto& recorder = s.Host().recorder();
    recorder.Clear();
    recorder.Start();
    operation();
    recorder.Stop();
    return recorder.Lines();
}

}  // namespace kvx::testing_support
