// Values on demand: the live host keeps, for every variable, its value and
// whether it is unread, read (when), written and confirmed, or stale. The
// component asks values through the kernel as always; an unread or stale
// value is first read with the one exchange that carries it, and everything
// that exchange brings back is held as read too. Work that needs many values
// at once (a view, a dump, an upload, the checks of a download) asks for
// them together and gets the least cover of what is not held yet.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "session/plan.hpp"

namespace kvx::session {

class OnDemand : public refhost::ValueSource {
public:
    enum class State {
        NotRead,     // nobody asked yet
        Read,        // read from the instrument (when)
        Written,     // written and confirmed by the instrument's reply
        Stale,       // changed on the instrument since it was read; read again when asked
        Given,       // the person's own value for this session: never read over
        Assigned,    // the host's own value (a method body's, a write's): goes out as it is
        Unreadable,  // no read carries it, or the instrument refused the read: the host's value
    };
    struct Entry {
        State state = State::NotRead;
        std::chrono::system_clock::time_point when{};
        std::string line;  // the line selector values it was read with, where a read selects a line
    };

    OnDemand(instrument::StartedHost& session, Scope scope);

    void Asked(const host::Text& variable) override;
    void Exchanged(const Exchange& exchange) override;
    void Assigned(const host::Text& variable) override;

    // Reads what of `names` the host does not hold fresh, as the least cover
    // of it; returns the reads sent (in order) and, in `least`, how many
    // that cover takes. Names no read carries are left as they are.
    std::vector<Planner::Step> Ensure(const std::vector<host::Text>& names, std::size_t* least = nullptr);
    // Whether the host holds the variable's value fresh (read or written and
    // not stale since, or given).
    bool Fresh(const host::Text& variable);

    Entry EntryOf(const host::Text& variable) const;
    // A value the person gave: held as given, never read over.
    void Given(const host::Text& variable);
    void MakeStale(const std::vector<host::Text>& variables);
    void MakeAllStale();

    // The component's questions answered from what is held, without reading
    // (while the host starts, before any value is wanted).
    class Pause {
    public:
        explicit Pause(OnDemand* demand) : d_(demand), before_(demand ? demand->paused_ : false) {
            if (d_) d_->paused_ = true;
        }
        ~Pause() {
            if (d_) d_->paused_ = before_;
        }
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        OnDemand* d_;
        bool before_;
    };

    // The variables the component asks while it is alive, in the order
    // first asked (what a validity or a range was computed from).
    class Record {
    public:
        Record(OnDemand* demand, std::vector<host::Text>* into) : d_(demand), before_(demand ? demand->recording_ : nullptr) {
            if (d_) d_->recording_ = into;
        }
        ~Record() {
            if (d_) d_->recording_ = before_;
        }
        Record(const Record&) = delete;
        Record& operator=(const Record&) = delete;

    private:
        OnDemand* d_;
        std::vector<host::Text>* before_;
    };

    // The session's command plan for a scope: built once, built again only
    // when a value that selects a layout has changed.
    std::shared_ptr<Planner::Tables> Plan(Scope scope);
    Scope GetScope() const { return scope_; }
    // Exchanges with the instrument seen so far (whoever sent them), and
    // those this store sent to answer a question.
    std::size_t Exchanges() const { return exchanges_; }
    std::size_t SentOnDemand() const { return sentOnDemand_; }
    // The least number of exchanges the work so far needed: each value
    // asked alone one exchange, each batch its least cover, each write one,
    // the identity at connection one. Planned work adds its own batches.
    // Exchanges not sent as a planned step (command 0 at connection, the
    // commands a method body sends itself) are each needed as they are.
    std::size_t Least() const { return least_ + (exchanges_ - stepped_); }
    void Planned(std::size_t exchanges) { least_ += exchanges; }
    // Called for every planned step sent.
    void Stepped() { ++stepped_; }

private:
    std::string LineOf(const std::vector<host::Text>& request, const std::optional<host::Text>& index) const;
    std::string PlanKey() const;

    instrument::StartedHost& s_;
    Scope scope_;
    std::map<host::Text, Entry> entries_;
    std::vector<host::Text>* recording_ = nullptr;
    bool paused_ = false;
    bool inExchange_ = false;
    std::optional<bool> lastConfigChanged_;
    std::size_t exchanges_ = 0, sentOnDemand_ = 0, least_ = 0, stepped_ = 0;
    struct Cached {
        std::string key;
        std::shared_ptr<Planner::Tables> tables;
    };
    std::map<Scope, Cached> plans_;
};

// The session's values on demand, or nothing where the host reads nothing
// by itself (a description without an instrument).
OnDemand* ValuesOf(instrument::StartedHost& session);

// What a front end is about to show or check: the values of `names` the
// host does not hold fresh, read as their least cover (nothing where the
// session reads nothing by itself). WantEvery wants every readable value.
std::vector<Planner::Step> Want(instrument::StartedHost& session, const std::vector<host::Text>& names, std::size_t* least = nullptr);
std::vector<Planner::Step> WantEvery(instrument::StartedHost& session, std::size_t* least = nullptr);

// Every item computed again from the values the host holds now, reading
// nothing: what is shown or checked afterwards is computed again with its
// values wanted.
void PrepareHeld(instrument::StartedHost& session);

// Installs values on demand in a session whose instrument is connected.
OnDemand& ReadOnDemand(instrument::StartedHost& session, Scope scope);

}  // namespace kvx::session
