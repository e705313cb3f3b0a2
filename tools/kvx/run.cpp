// kvx run: a method against the simulated instrument, with a person at the
// terminal or a script answering.
#include <iostream>
#include <string>

#include "describe.hpp"
#include "menu.hpp"
#include "support/texts.hpp"

namespace kvx::tool {

using refhost::Utf16;
using refhost::Utf8;

namespace {

// Replaces "%{0}" (and "%{n}") with the current value of the variable whose
// identifier is element n of ids.
std::string Expand(refhost::Session& s, const host::Text& text, const host::Variant& ids, const std::string& language) {
    std::string out = Utf8(support::TextForLanguage(text, language));
    for (std::size_t pos = out.find("%{"); pos != std::string::npos; pos = out.find("%{", pos)) {
        auto close = out.find('}', pos);
        if (close == std::string::npos) break;
        std::string value = "?";
        int n = std::atoi(out.substr(pos + 2, close - pos - 2).c_str());
        if (ids.type() == host::Variant::Type::I4Array && n >= 0 &&
            static_cast<std::size_t>(n) < ids.asI4Array().size()) {
            if (auto v = s.Host().VariableById(ids.asI4Array()[static_cast<std::size_t>(n)])) {
                value = ValueText(s, *v, language, false);
            }
        }
        out.replace(pos, close - pos + 1, value);
        pos += value.size();
    }
    return out;
}

// A person at the terminal. An empty answer or end of input aborts.
class TerminalOperator : public refhost::Operator {
public:
    TerminalOperator(refhost::Session& s, std::string language) : s_(s), language_(std::move(language)) {}

    bool Message(refhost::RefHost&, const host::Text& text, const host::Variant& ids) override {
        std::cout << "\n" << Expand(s_, text, ids, language_) << "\n[Enter: continue, a: abort] " << std::flush;
        std::string line;
        if (!std::getline(std::cin, line)) return false;
        return line != "a" && line != "abort";
    }
    std::optional<host::Variant> Prompt(refhost::RefHost& h, const host::Text& prompt, const host::Variant& ids,
                                        const host::Text& variable) override {
        std::cout << "\n" << Expand(s_, prompt, ids, language_) << "\n";
        if (auto v = h.Var(variable)) {
            std::string label = v->label ? Utf8(support::TextForLanguage(*v->label, language_)) : Utf8(variable);
            std::string range;
            const auto& t = *v->varType;
            if (t.minValues.count(0) || t.maxValues.count(0)) {
                range = " [" + (t.minValues.count(0) ? refhost::FormatVariant(t.minValues.at(0)) : std::string("..")) +
                        " to " + (t.maxValues.count(0) ? refhost::FormatVariant(t.maxValues.at(0)) : std::string("..")) + "]";
            }
            std::string unit = v->constantUnit ? " " + Utf8(support::TextForLanguage(*v->constantUnit, language_)) : "";
            std::cout << label << unit << range << " (now " << ValueText(s_, *v, language_) << ")";
        }
        std::cout << "\n> " << std::flush;
        std::string line;
        if (!std::getline(std::cin, line) || line.empty()) return std::nullopt;
        refhost::ScriptedOperator parse({line});
        return parse.Prompt(h, prompt, ids, variable);
    }
    std::optional<std::int32_t> Select(refhost::RefHost& h, const host::Text& prompt, const host::Variant& ids,
                                       const std::vector<host::Text>& options) override {
        std::cout << "\n" << Expand(s_, prompt, ids, language_) << "\n";
        for (std::size_t i = 0; i < options.size(); ++i) {
            std::cout << "  " << i << ") " << Utf8(support::TextForLanguage(options[i], language_)) << "\n";
        }
        std::cout << "> " << std::flush;
        std::string line;
        if (!std::getline(std::cin, line) || line.empty()) return std::nullopt;
        refhost::ScriptedOperator parse({line});
        return parse.Select(h, prompt, ids, options);
    }
    bool ResponseStatus(refhost::RefHost&, std::int32_t command, std::int32_t code) override {
        std::cout << "\nCommand " << command << " answered with response code " << code << "\n";
        return true;
    }

private:
    refhost::Session& s_;
    std::string language_;
};

// A script answering, with what the operator sees printed.
class EchoingOperator : public refhost::Operator {
public:
    EchoingOperator(refhost::Session& s, std::shared_ptr<refhost::Operator> inner, std::string language)
        : s_(s), inner_(std::move(inner)), language_(std::move(language)) {}
    bool Message(refhost::RefHost& h, const host::Text& text, const host::Variant& ids) override {
        std::cout << "message: " << Expand(s_, text, ids, language_) << "\n";
        bool ok = inner_->Message(h, text, ids);
        std::cout << "  -> " << (ok ? "ok" : "abort") << "\n";
        return ok;
    }
    std::optional<host::Variant> Prompt(refhost::RefHost& h, const host::Text& prompt, const host::Variant& ids,
                                        const host::Text& variable) override {
        std::cout << "prompt: " << Expand(s_, prompt, ids, language_) << " (" << Utf8(variable) << ")\n";
        auto answer = inner_->Prompt(h, prompt, ids, variable);
        std::cout << "  -> " << (answer ? refhost::FormatVariant(*answer) : std::string("abort")) << "\n";
        return answer;
    }
    std::optional<std::int32_t> Select(refhost::RefHost& h, const host::Text& prompt, const host::Variant& ids,
                                       const std::vector<host::Text>& options) override {
        std::cout << "list: " << Expand(s_, prompt, ids, language_) << "\n";
        for (std::size_t i = 0; i < options.size(); ++i) {
            std::cout << "  " << i << ") " << Utf8(support::TextForLanguage(options[i], language_)) << "\n";
        }
        auto answer = inner_->Select(h, prompt, ids, options);
        std::cout << "  -> " << (answer ? std::to_string(*answer) : std::string("abort")) << "\n";
        return answer;
    }
    bool ResponseStatus(refhost::RefHost& h, std::int32_t command, std::int32_t code) override {
        std::cout << "response: command " << command << " answered with code " << code << "\n";
        return inner_->ResponseStatus(h, command, code);
    }

private:
    refhost::Session& s_;
    std::shared_ptr<refhost::Operator> inner_;
    std::string language_;
};

}  // namespace

int RunMethod(refhost::Session& s, const host::Text& method, bool trace, bool interactive, const std::string& language) {
    if (!s.Host().Registered(method, host::kKindMethod)) {
        std::cerr << "kvx: no method named '" << Utf8(method) << "' is registered (kvx items method lists them)\n";
        return 2;
    }
    if (interactive) {
        s.Host().SetOperator(std::make_shared<TerminalOperator>(s, language));
    } else {
        // The session's scripted operator holds the --answer values.
        auto scripted = s.Host().OperatorRef();
        s.Host().SetOperator(std::make_shared<EchoingOperator>(s, scripted, language));
    }
    auto& rec = s.Host().recorder();
    if (trace) rec.SetSink([](const std::string& line) { std::cout << "  | " << line << "\n"; });
    rec.Start();
    try {
        s.ExecuteMethod(method);
    } catch (const host::HostError& e) {
        rec.Stop();
        std::cerr << "kvx: the method ended with a host error: " << e.what() << "\n";
        return 1;
    }
    rec.Stop();
    std::cout << "method " << Utf8(method) << " ended\n";
    return 0;
}

}  // namespace kvx::tool
