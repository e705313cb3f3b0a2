/*
 * Runs the same work on many instruments in parallel and gathers one outcome for each. The
 * addresses come from a text file; a pool of threads then claims them one by one through a shared
 * counter, and a mutex guards the finished count and the progress call. An upload run is built on
 * that pool: its work function uploads, picks a file name under a second mutex and lets the caller
 * write the file. A failure on one instrument becomes its status and does not stop the rest.
 */
#include "session/fleet.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <fstream>
#include <mutex>
#include <thread>

namespace kvx::session {

std::vector<std::string> ReadDeviceList(const std::string& path) {
    // A list that cannot be read is a file failure (the system's reason),
    // not a bad request.
    errno = 0;
    std::ifstream in(path);
    if (!in) {
        // errno is copied at once, because building the message may change it; it was cleared
        // before the open so that an old error is not reported.
        const int err = errno;
        throw std::runtime_error("cannot read the instrument list " + path + (err != 0 ? ": " + std::string(std::strerror(err)) : ""));
    }
    std::vector<std::string> out;
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Cutting at the # before trimming allows a comment after an address too. For "\t COM3 #
        // spare" the rest is "\t COM3 ", first is 2, the last non-blank is 5, and substr(2, 4)
        // gives "COM3". The \r in the blank set drops the end of a CRLF line.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (line.find_first_of(" \t") != std::string::npos) {
            throw BadRequest(path + " line " + std::to_string(number) + ": one address a line ('" + line + "')");
        }
        out.push_back(line);
        // Tested after the push, so 10000 addresses pass and the next one throws.
        if (out.size() > 10000) throw BadRequest(path + ": more than 10000 instruments");
    }
    // The loop ends on a read error just as it does at the end of the file; only bad() tells them
    // apart, and without it a cut-off list would pass as complete.
    if (in.bad()) throw std::runtime_error("cannot read the instrument list " + path + ": " + std::strerror(errno != 0 ? errno : EIO));
    return out;
}

std::vector<Outcome> OnEach(const std::vector<std::string>& devices, unsigned jobs,
                            const std::function<Outcome(const std::string& device)>& work, const Classify& classify,
                            const Done& done) {
    // Sized up front so that each result goes to the index of its device, whatever order the
    // threads finish in.
    std::vector<Outcome> outcomes(devices.size());
    std::atomic<std::size_t> next{0};
    std::size_t finished = 0;
    std::mutex lock;
    auto worker = [&] {
        // The atomic increment gives each index to one thread only. A worker leaves the loop when
        // it draws an index past the end.
        for (std::size_t i = next++; i < devices.size(); i = next++) {
            const auto start = std::chrono::steady_clock::now();
            Outcome r;
            try {
                r = work(devices[i]);
            } catch (...) {
                // r is still a default Outcome here, since the assignment from work did not
                // happen; what work had gathered is lost. classify runs outside the lock, so it
                // may be called from several threads at once, and it must not throw: an exception
                // leaving a thread ends the process.
                r.status = classify(std::current_exception(), r.result);
            }
            r.device = devices[i];
            r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::lock_guard<std::mutex> held(lock);
            outcomes[i] = std::move(r);
            ++finished;
            if (done) done(finished, devices.size());
        }
    };
    // The inner max keeps the upper bound at 1 or more, as clamp requires. With 3 devices, 8 jobs
    // give 3 threads and 0 jobs give 1; an empty list starts one thread that ends at once.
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
    // Only names in taken are compared, not files on disk. The caller must guard taken when
    // threads share it.
    for (int i = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++i) {
        name = prefix + base + "-" + std::to_string(i) + suffix;
    }
    taken.push_back(name);
    return name;
}

std::vector<Outcome> UploadEach(const std::vector<std::string>& devices, unsigned jobs, const std::string& folder,
                                const std::string& suffix, const std::function<UploadResult(const std::string& device)>& upload,
                                const std::function<void(const UploadResult& uploaded, Outcome& out)>& finish,
                                const Classify& classify, const Done& done) {
    std::mutex names;
    std::vector<std::string> taken;
    return OnEach(
        devices, jobs,
        [&](const std::string& device) {
            Outcome out;
            const UploadResult r = upload(device);
            if (r.set.instrument) {
                out.tag = r.set.instrument->tag;
                out.deviceId = r.set.instrument->deviceId;
            }
            out.commands = r.sent;
            out.leastCommands = r.least;
            {
                std::lock_guard<std::mutex> held(names);
                // Naming waits for the upload because it needs the tag, and the lock covers
                // nothing else, so uploads and finish calls still overlap. Of two equal names, the
                // one named later gets the "-2".
                out.file = ResultName(folder, out.tag, out.deviceId, suffix, taken);
            }
            finish(r, out);
            return out;
        },
        classify, done);
}

}  // namespace kvx::session
