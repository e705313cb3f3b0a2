#include "instruments.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "session/live.hpp"

namespace kvx::tool {

std::vector<std::string> ReadDeviceList(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw UsageError("cannot read the instrument list " + path);
    std::vector<std::string> out;
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (line.find_first_of(" \t") != std::string::npos) {
            throw UsageError(path + " line " + std::to_string(number) + ": one address a line ('" + line + "')");
        }
        out.push_back(line);
        if (out.size() > 10000) throw UsageError(path + ": more than 10000 instruments");
    }
    if (in.bad()) throw UsageError("cannot read the instrument list " + path);
    return out;
}

int StatusOf(std::exception_ptr error, std::string& message) {
    try {
        std::rethrow_exception(error);
    } catch (const UsageError& e) {
        message = e.what();
        return exit_status::kUsage;
    } catch (const session::WrongInstrument& e) {
        message = e.what();
        return exit_status::kWrongInstrument;
    } catch (const session::LinkFailed& e) {
        message = e.what();
        return exit_status::kNoAnswer;
    } catch (const host::HostError& e) {
        if (e.code() == session::kLinkFailureCode) {
            message = refhost::Utf8(e.description());
            return exit_status::kNoAnswer;
        }
        message = e.what();
        return exit_status::kFailure;
    } catch (const std::exception& e) {
        message = e.what();
        return exit_status::kFailure;
    } catch (...) {
        message = "unknown error";
        return exit_status::kFailure;
    }
}

std::vector<InstrumentOutcome> OnEach(const std::vector<std::string>& devices, unsigned jobs,
                                      const std::function<InstrumentOutcome(const std::string& device)>& work,
                                      const std::function<void(std::size_t done, std::size_t total)>& done) {
    std::vector<InstrumentOutcome> outcomes(devices.size());
    std::atomic<std::size_t> next{0};
    std::size_t finished = 0;
    std::mutex lock;
    auto worker = [&] {
        for (std::size_t i = next++; i < devices.size(); i = next++) {
            const auto start = std::chrono::steady_clock::now();
            InstrumentOutcome r;
            try {
                r = work(devices[i]);
            } catch (...) {
                r.status = StatusOf(std::current_exception(), r.result);
            }
            r.device = devices[i];
            r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::lock_guard<std::mutex> held(lock);
            outcomes[i] = std::move(r);
            ++finished;
            if (done) done(finished, devices.size());
        }
    };
    const std::size_t n = std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(devices.size(), 1));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < n; ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    return outcomes;
}

std::string ResultName(const std::string& folder, const std::string& tag, std::int64_t deviceId, const std::string& suffix,
                       std::vector<std::string>& taken) {
    std::string base;
    for (char c : tag) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        base += plain ? c : '_';
    }
    while (!base.empty() && (base.back() == '_' || base.back() == '.')) base.pop_back();  // blanks that pad a tag
    while (!base.empty() && (base.front() == '_' || base.front() == '.')) base.erase(0, 1);
    if (base.empty()) base = "untagged";
    char id[24];
    std::snprintf(id, sizeof id, "%06llX", static_cast<unsigned long long>(deviceId < 0 ? 0 : deviceId));
    base += "_" + std::string(id);
    const std::string prefix = folder.empty() || folder == "." ? "" : (folder.back() == '/' ? folder : folder + "/");
    std::string name = prefix + base + suffix;
    for (int i = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++i) {
        name = prefix + base + "-" + std::to_string(i) + suffix;
    }
    taken.push_back(name);
    return name;
}

void PrintSummary(const std::vector<InstrumentOutcome>& outcomes, bool asJson) {
    if (asJson) {
        auto list = nlohmann::ordered_json::array();
        for (const auto& r : outcomes) {
            nlohmann::ordered_json j{{"instrument", r.device}, {"ok", r.status == exit_status::kOk}, {"status", r.status},
                                     {"result", r.result}};
            if (!r.tag.empty() || r.deviceId >= 0) {
                j["tag"] = r.tag;
                j["deviceId"] = r.deviceId;
            }
            j["commands"] = r.commands;
            j["leastCommands"] = r.leastCommands;
            j["seconds"] = std::round(r.seconds * 1000) / 1000;
            j["file"] = r.file.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.file);
            list.push_back(j);
        }
        std::cout << nlohmann::ordered_json{{"instruments", list}}.dump(2) << "\n";
        return;
    }
    std::size_t wide = 10;
    for (const auto& r : outcomes) wide = std::max(wide, r.device.size());
    wide = std::min<std::size_t>(wide, 48);
    auto pad = [](std::string s, std::size_t n) {
        if (s.size() < n) s += std::string(n - s.size(), ' ');
        return s;
    };
    std::cout << pad("instrument", wide) << "  " << pad("tag", 10) << "  " << pad("commands", 8) << "  " << pad("time", 8)
              << "  result\n";
    std::size_t ok = 0;
    for (const auto& r : outcomes) {
        ok += r.status == exit_status::kOk;
        char time[32];
        std::snprintf(time, sizeof time, "%.2f s", r.seconds);
        std::cout << pad(r.device, wide) << "  " << pad(r.tag.empty() ? "-" : r.tag, 10) << "  "
                  << pad(r.commands ? std::to_string(r.commands) : std::string("-"), 8) << "  " << pad(time, 8) << "  "
                  << (r.status == exit_status::kOk ? "" : "FAILED: ") << r.result << (r.file.empty() ? "" : " -> " + r.file)
                  << "\n";
    }
    std::cout << ok << " of " << outcomes.size() << " instruments succeeded\n";
}

int OverallStatus(const std::vector<InstrumentOutcome>& outcomes) {
    for (const auto& r : outcomes) {
        if (r.status != exit_status::kOk) return r.status;
    }
    for (const auto& r : outcomes) {
        if (r.differs) return exit_status::kFailure;
    }
    return exit_status::kOk;
}

}  // namespace kvx::tool
