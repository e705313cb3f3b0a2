// What a menu tree shows, and reading from the instrument what it shows
// (the menu view): with a universal planner only the variables its commands
// carry, and the menus that show one.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "instrument/started_host.hpp"
#include "session/live.hpp"

namespace kvx::session {

// A walk over a menu tree: which entries it shows, and the menus on the
// current path (against cycles).
struct MenuWalk {
    MenuWalk(instrument::StartedHost& session, const Planner* universalPlanner) : s(session), universal(universalPlanner) {}

    instrument::StartedHost& s;
    const Planner* universal = nullptr;
    std::set<host::Text> open;  // menus on the current path, against cycles

    // Whether an entry is shown: with a universal planner, only variables its
    // commands carry and menus that show one.
    bool Shown(const refhost::RefMenuItem& entry);

    // Every variable the tree shows, once, in order.
    void Collect(const host::Text& name, std::vector<host::Text>& out);
};

// The variables the tree under a menu shows (with a universal planner, only
// those its commands carry).
std::vector<host::Text> MenuVariables(instrument::StartedHost& session, const std::string& menu,
                                      const Planner* universal = nullptr);

// Reads from the instrument what the tree under a menu shows, and the units
// it is shown in, with the fewest commands: what the tree shows can follow
// the values read, so it reads, looks again and reads what is new until
// nothing is. With generic only the universal commands are used. Command 0
// came with the connection unless the instrument is a simulator in this
// process (commandZeroSent false). A menu not registered is a BadRequest.
void ReadMenu(instrument::StartedHost& session, const std::string& menu, bool generic, bool commandZeroSent,
              const std::string& language);

}  // namespace kvx::session
