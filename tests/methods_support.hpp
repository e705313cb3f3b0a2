// Running method bodies in a started reference host and reading what they
// did from the call trace: a host per run, the contexts the body opened, and
// user aborts staged at any abort point.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "trace_support.hpp"
#include "instrument/started_host.hpp"
#include "shell/server.hpp"

namespace kvx::methods_test {

using host::Ref;
using host::Text;
using host::Variant;
using refhost::RefMethodContext;
using instrument::StartedHost;
using refhost::Utf16;
using refhost::Utf8;
using Strings = std::vector<std::string>;

using testing_support::Normalized;

// The lines without object numbers, where only the classes matter.
inline Strings Stripped(const Strings& lines) {
    static const std::regex number(R"(#\d+)");
    Strings out;
    for (const auto& line : lines) out.push_back(std::regex_replace(line, number, "#"));
    return out;
}

inline bool StartsWith(const std::string& line, std::string_view prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

// The component model the body sees: the host's own, with every method
// context it hands out kept for the test. Calls pass straight through, so
// the trace is the host's.
class SpyModel : public host::DDLComponentModel {
public:
    explicit SpyModel(Ref<refhost::RefComponentModel> real) : real_(std::move(real)) {}
    Ref<host::HostObject> QueryInterface(std::string_view iid) override { return real_->QueryInterface(iid); }
    Ref<host::DDLMethodContext> MethodContext(const Ref<host::DDLComponent>& obj, const Text& name) override {
        auto context = real_->MethodContext(obj, name);
        auto ref = std::dynamic_pointer_cast<RefMethodContext>(context);
        contexts.push_back(ref);
        if (onContext) onContext(*ref);
        return context;
    }
    Ref<host::DDLComponentList> Components() override { return real_->Components(); }
    Ref<host::DDLMessageList> Messages() override { return real_->Messages(); }

    std::vector<Ref<RefMethodContext>> contexts;
    std::function<void(RefMethodContext&)> onContext;

private:
    Ref<refhost::RefComponentModel> real_;
};

struct RunResult {
    Strings trace;  // normalized
    std::vector<Ref<RefMethodContext>> contexts;
    // The trace lines of the first context (the method run), stripped.
    Strings Own() const {
        Strings out;
        if (contexts.empty()) return out;
        const std::string prefix = "DDLMethodContext#1.";
        for (const auto& line : trace) {
            if (StartsWith(line, prefix)) out.push_back(line.substr(prefix.size()));
        }
        return out;
    }
    // Commands sent by the method run itself, in order.
    std::vector<int> Sent() const {
        std::vector<int> out;
        static const std::regex send(R"(^DDLMethodContext#1\.SendCommand\(i4:(\d+),)");
        std::smatch m;
        for (const auto& line : trace) {
            if (std::regex_search(line, m, send)) out.push_back(std::stoi(m[1].str()));
        }
        return out;
    }
    std::size_t Count(std::string_view fragment) const {
        std::size_t n = 0;
        for (const auto& line : trace) n += line.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }
    // Position of the n-th line (from 1) that starts with the prefix, or npos.
    std::size_t Nth(std::string_view prefix, int n) const {
        for (std::size_t i = 0; i < trace.size(); ++i) {
            if (StartsWith(trace[i], prefix) && --n == 0) return i;
        }
        return std::string::npos;
    }
};

// The commands the method bodies send. Every host gets response code 0 for
// them unless a test forces another, so that runs do not depend on what a
// simulated instrument answers.
inline constexpr int kMethodCommands[] = {38, 130, 131, 132, 133, 136, 137, 144, 145};

// A host started as a real host starts: all items registered, arrays,
// collections and variables computed.
class MethodHost {
public:
    MethodHost() {
        s.InitAll();
        s.Prepare();
        for (int command : kMethodCommands) s.Host().Respond(command, 0);
    }

    refhost::RefHost& Host() { return s.Host(); }

    // Every occurrence of a command answers with a code (the code of every
    // occurrence set at start-up stays behind the codes of single ones).
    void RespondAlways(int command, int code) {
        for (int occurrence = 1; occurrence <= 64; ++occurrence) s.Host().Respond(command, code, occurrence);
    }

    void SetMode(Variant mode) { ASSERT_TRUE(s.Host().SetValue(u"operating_mode", mode)); }

    // Runs a method body with the operator's answers. With abortAt = k > 0
    // the user aborts while the host is busy, so that the k-th abort point of
    // the method run finds the run aborted.
    RunResult Run(std::string_view method, Strings answers, bool inAbort = false, int abortAt = 0) {
        auto& host = s.Host();
        host.SetOperator(std::make_shared<refhost::ScriptedOperator>(std::move(answers)));
        auto spy = std::make_shared<SpyModel>(host.model());
        int seen = 0;
        spy->onContext = [&](RefMethodContext& context) {
            if (abortAt == 1 && spy->contexts.size() == 1) context.aborted = true;
        };
        auto& recorder = host.recorder();
        recorder.Clear();
        recorder.SetSink([&](const std::string& line) {
            if (abortAt <= 1 || spy->contexts.empty()) return;
            auto& first = spy->contexts.front();
            if (StartsWith(line, first->Id() + ".IsAborted(") && ++seen == abortAt - 1) first->aborted = true;
        });
        const Text name = Utf16(method);
        auto object = s.ObjectFor<refhost::RefMethod>(name, host::kKindMethod);
        Ref<host::DDLComponent> component = object->ComponentView();
        bool flag = inAbort;
        RunResult result;
        recorder.Start();
        try {
            s.DataModel().ExecuteMethodBody(host.kernel(), spy, name, component, flag);
        } catch (...) {
            recorder.Stop();
            recorder.SetSink({});
            throw;
        }
        recorder.Stop();
        recorder.SetSink({});
        result.trace = Normalized(recorder.Lines());
        result.contexts = spy->contexts;
        return result;
    }

    StartedHost s{shell::MakeDataModel()};
};

}  // namespace kvx::methods_test
