// kvx-faults: a host error raised by a host object crosses COM twice (host
// object -> component -> host) and must arrive unchanged, and the component
// must answer the next question as if nothing had happened.
//
// For each question, the reference host fails at its k-th call for every k
// of the question's calls in turn (with a code made of k). The caller must
// receive a HostError with that code and with the source and description
// the host raised; the same question asked again without a fault must make
// the same calls as a clean run (object numbers aside: they keep counting).
// Prints one line per question; exits 1 on any failure.
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "host/data_model.hpp"
#include "refhost/loader.hpp"
#include "instrument/started_host.hpp"
#include "shell/server.hpp"

namespace {

using namespace kvx;
using instrument::StartedHost;

std::vector<std::string> Normalized(const std::vector<std::string>& lines) {
    static const std::regex number("#[0-9]+");
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(std::regex_replace(l, number, "#n"));
    return out;
}

struct Question {
    std::string op;
    std::u16string name;
};

void Ask(StartedHost& s, const Question& q) {
    if (q.op == "ComputeVarAttrs") s.ComputeVariable(q.name);
    if (q.op == "ComputeVarValidity") s.VariableValidity(q.name);
    if (q.op == "ComputeCmdAttrs") s.ComputeCommand(q.name);
    if (q.op == "ComputeMenuAttrs") s.ComputeMenu(q.name);
    if (q.op == "ComputeCollectionAttrs") s.ComputeCollection(q.name);
    if (q.op == "ComputeMethodValidity") s.MethodValidity(q.name);
    if (q.op == "ExecuteMethodBody") s.ExecuteMethod(q.name);
}

// The calls of one question, as the recorder saw them.
std::vector<std::string> Traced(StartedHost& s, const Question& q, std::string* error = nullptr) {
    auto& rec = s.Host().recorder();
    rec.Clear();
    rec.Start();
    try {
        Ask(s, q);
    } catch (const host::HostError& e) {
        if (error) *error = e.what();
    }
    rec.Stop();
    return rec.Lines();
}

}  // namespace

int main() {
    auto module = refhost::ModuleForClass(std::string(shell::kDDDataModelClass.clsid), "");
    if (!module) {
        std::cout << "DDDataModel is not registered\n";
        return 1;
    }
    auto model = std::dynamic_pointer_cast<host::IDDDataModel>(
        module->Create(std::string(shell::kDDDataModelClass.clsid), std::string(shell::kDDDataModelClass.hostInterfaceId)));
    const std::vector<Question> questions{
        {"ComputeVarAttrs", u"full_calibration_1"},
        {"ComputeVarValidity", u"full_calibration_1"},
        {"ComputeCmdAttrs", u"read_unique_identifier"},
        {"ComputeMenuAttrs", u"root_menu"},
        {"ComputeCollectionAttrs", u"DTMData"},
        {"ComputeMethodValidity", u"last_diag_meth"},
        {"ExecuteMethodBody", u"last_diag_meth"},
    };
    int failures = 0;
    StartedHost s(model);
    s.InitAll();
    s.Prepare();
    for (const auto& q : questions) {
        std::string name(q.name.begin(), q.name.end());
        std::string unexpected;
        auto clean = Normalized(Traced(s, q, &unexpected));
        if (!unexpected.empty() || clean.empty()) {
            std::cout << "not ok - " << q.op << " " << name << ": the clean run "
                      << (clean.empty() ? "made no call" : "failed: " + unexpected) << "\n";
            ++failures;
            continue;
        }
        int bad = 0;
        for (std::size_t k = 1; k <= clean.size(); ++k) {
            const auto code = static_cast<std::int32_t>(0x80041000u + k);
            s.Host().ArmFault(k, code);
            std::string error;
            Traced(s, q, &error);
            s.Host().DisarmFault();
            const std::string expected = host::HostError(code, u"RefHost", u"injected failure").what();
            auto again = Normalized(Traced(s, q));
            if (error != expected || again != clean) {
                if (bad++ == 0) {
                    std::cout << "  fault at call " << k << " of " << clean.size() << ": got '" << error << "', expected '"
                              << expected << "'" << (again != clean ? "; the next run differs" : "") << "\n";
                }
            }
        }
        std::cout << (bad ? "not ok - " : "ok - ") << q.op << " " << name << ": a fault at each of its " << clean.size()
                  << " calls reaches the host unchanged" << (bad ? " (" + std::to_string(bad) + " failed)" : "") << "\n";
        failures += bad ? 1 : 0;
    }
    return failures ? 1 : 0;
}
