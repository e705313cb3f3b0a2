// The commands, variables and relations as the instrument and the host side
// read them: asked of the component in a private reference host, and kept.
#pragma once

#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/data_model.hpp"
#include "instrument/codec.hpp"

namespace kvx::instrument {

class StartedHost;

// What the codec and the instrument need of one variable, from its computed
// attributes.
struct VarInfo {
    VarFormat format;
    bool dynamic = false;  // class DYNAMIC: the value changes while the device runs
    std::optional<double> min, max;
    std::vector<std::int32_t> enumValues;   // ENUMERATED: the entries' values, ascending
    std::vector<std::int32_t> indexValues;  // INDEX: the valid index values, in list order
    friend bool operator==(const VarInfo&, const VarInfo&) = default;
};

// A private reference host with the component loaded, in which commands and
// variables are computed. Started on first use, as a host starts: Init
// operations, then arrays, collections and every variable.
class Description {
public:
    explicit Description(Ref<host::IDDDataModel> dataModel);
    ~Description();
    Description(const Description&) = delete;
    Description& operator=(const Description&) = delete;

    struct Command {
        Text name;
        std::int32_t number = 0;
        std::int32_t operation = 0;
    };
    // The registered commands, in registration order, with the number and
    // operation their attributes declare.
    const std::vector<Command>& Commands();
    const Command* Find(std::int32_t number);
    // Variables carrying the index qualifier anywhere; their values choose
    // the elements of indexed items.
    const std::vector<Text>& IndexVariables();
    // What each array's elements reach: per array, per element index, the
    // variables (the element itself, the members of an element that is a
    // collection, the elements of an element that is an array), sorted.
    // What an indexed item of a command may select under an index value.
    struct ArrayReach {
        Text array;
        std::map<std::int32_t, std::vector<Text>> elements;
        std::vector<Text> all;  // every element's, sorted
    };
    const std::vector<ArrayReach>& ElementVariables();
    // Request items of read commands without the index qualifier: their value
    // selects a line of the values the command carries beside them.
    bool IsLineSelector(const Text& variable);

    // The command's layout with the index variables at the given values.
    // Computed once per command and set of values of the index variables
    // the component read while computing it: it answers from nothing else,
    // so a command that reads none is computed once, whatever the others
    // select.
    // The layout is kept for the description's life; null for an unknown command.
    const CommandLayout* Layout(std::int32_t number, const std::function<Variant(const Text&)>& valueOf);
    // The variable's information; nothing for a name that is no registered variable.
    const VarInfo* Variable(const Text& name);
    // Takes every variable's information from a host that has just run the
    // Init operations and computed every array, collection and variable
    // (StartedHost::Prepare), with no variable holding a value: the state in
    // which this description's own host computes them, so the information is
    // the same and need not be computed twice.
    void LearnVariables(StartedHost& prepared);
    // Every variable's information now, in registration order: for a served
    // instrument, which does at its start all it will be asked, so that no
    // request adds to what it holds.
    void LearnEveryVariable();
    // The refresh relations: the variables that trigger each, and those it
    // names as to be read again. Asked once.
    struct Refresh {
        std::vector<Text> triggers, dependents;
    };
    const std::vector<Refresh>& RefreshRelations();

private:
    void Start();
    static VarInfo InfoOf(const RefVariable& variable);
    CommandLayout Compute(const Text& name);

    Ref<host::IDDDataModel> dataModel_;
    std::unique_ptr<StartedHost> started_;
    std::vector<Command> commands_;
    std::vector<Text> indexVariables_, lineSelectors_;
    std::optional<std::vector<ArrayReach>> elementVariables_;
    std::unordered_map<Text, VarInfo> variables_;  // asked once per field the codec reads or writes
    // The variables in registration order, and how many of them the private
    // host has computed.
    std::vector<Text> variableNames_;
    std::size_t computedVariables_ = 0;
    // Per command, its layouts so far, each computed under values of the
    // index variables the component read for it. Layouts computed after
    // reading the same index variables are found by those variables' values
    // (one text of them all), so that a command with an element per index
    // value is not searched through element by element.
    struct Computed {
        std::vector<std::size_t> read;  // positions in indexVariables_, ascending
        CommandLayout layout;
    };
    struct ByValues {
        std::vector<std::size_t> positions;
        std::unordered_map<std::string, std::size_t> byValues;  // the values' text -> position in computed
    };
    struct Kept {
        std::deque<Computed> computed;  // a deque: what Layout handed out stays in place
        std::vector<ByValues> reads;    // one per set of index variables read, in the order first met
        void Keep(Computed c, std::string values);
    };
    std::map<std::int32_t, Kept> layouts_;
    std::unordered_map<std::int32_t, std::size_t> commandAt_;  // number -> position in commands_
    std::vector<Ref<RefVariable>> indexObjects_;  // the private host's index variables, as indexVariables_
    class Reads;
    std::shared_ptr<Reads> reads_;
    std::optional<std::vector<Refresh>> refresh_;
};

}  // namespace kvx::instrument
