// The test host's side of COM: the apartment, and the host's classes
// registered by their class identities, so that the component creates the
// reference host's objects with CoCreateInstance.
#pragma once

namespace kvx::win {

// Enters the apartment and registers the host classes, once.
void StartComHost();

}  // namespace kvx::win
