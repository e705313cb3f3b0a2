// The simulated instrument behind the reference host's SendCommand: a
// parameter store with live values that answers the declared commands
// through the data-field codec.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "instrument/codec.hpp"
#include "instrument/description.hpp"

namespace kvx::instrument {

// ---------------------------------------------------------------------------
// The simulated instrument

class SimulatedInstrument : public Instrument {
public:
    explicit SimulatedInstrument(Ref<host::IDDDataModel> dataModel);

    // Host side: request from the host's values, exchange, reply into the
    // host's variables. Returns the reply's response code and device status.
    std::pair<std::int32_t, std::int32_t> Send(RefHost& host, std::int32_t command) override;
    std::optional<Wire> LastWire() const override { return last_; }
    HostCodec* Codec() override { return &codec_; }

    // The command's layout for the host's current index values; nothing for
    // a number no command declares.
    std::optional<CommandLayout> HostLayout(RefHost& host, std::int32_t command);
    // The request data field built from the host's current values.
    std::vector<std::uint8_t> EncodeRequest(RefHost& host, std::int32_t command);

    // Decides whether the instrument takes a value a request carries, before
    // anything of the request takes effect: 0, or the response code that
    // refuses the whole request. `selects`: an index or line value, which
    // chooses what the items after it (or the reply) stand for.
    using Screen = std::function<std::uint8_t(const Text& variable, const Variant& value, bool selects)>;

    // Instrument side: the reply data field (response code, device status,
    // data) to a request data field. A number no command declares is
    // answered with code 64 (command not implemented) and no data. With a
    // screen, each value of the request goes through it as it is read; a
    // refused value ends the request with the screen's code, nothing stored
    // and no layout computed for it.
    std::vector<std::uint8_t> Exchange(std::int32_t command, std::span<const std::uint8_t> request,
                                       const Screen* screen = nullptr);

    // The instrument's current value of a variable (of one line where a line
    // selector keeps the variable per line).
    Variant Value(const Text& variable, std::optional<std::int32_t> line = std::nullopt);
    // The same without keeping anything: a variable never set, written or
    // read gives the value it would start from.
    Variant Peek(const Text& variable, std::optional<std::int32_t> line = std::nullopt);
    // Sets a value in the instrument's store as if the device held it.
    void SetValue(const Text& variable, const Variant& value, std::optional<std::int32_t> line = std::nullopt);
    // The device status byte the instrument answers with now.
    std::int32_t DeviceStatus() const;
    // Back to the values it was made with (store, live values, configuration
    // flag); what it learnt of the description stays.
    void Forget();

    // The parameter store as it stands: every value set, written or read so
    // far, per variable and line (no line where the variable keeps one
    // value), and the configuration-changed flag. What a device keeps over a
    // power cycle.
    struct StoredValue {
        Text variable;
        std::optional<std::int32_t> line;
        Variant value;
    };
    struct Store {
        std::vector<StoredValue> values;
        bool configurationChanged = false;
    };
    Store Snapshot() const;
    // Replaces the store with `store` (each value normalized to its
    // variable's format; live values start again from the values given).
    // Raises a HostError naming the first variable the description does not
    // declare, and then changes nothing.
    void Restore(const Store& store);

    Description& Catalogue() { return description_; }

    static constexpr std::int32_t kNotImplemented = 64;
    static constexpr std::int32_t kInvalidSelection = 2;
    static constexpr std::int32_t kTooFewDataBytes = 5;
    static constexpr std::int32_t kConfigurationChanged = 0x40;  // device status bit

private:
    using Key = std::pair<Text, std::int32_t>;  // variable, line (kNoLine where none)
    static constexpr std::int32_t kNoLine = INT32_MIN;
    struct Live {
        double base = 0;
        std::uint32_t reads = 0;
        double step = 0;
    };

    Variant& Stored(const Key& key);
    void Put(const Key& key, const Variant& value);
    std::vector<std::uint8_t> EncodeFrom(RefHost& host, const FieldLayout& request);
    Variant InitialValue(const Text& variable, const VarInfo& info) const;
    Variant ReadForReply(const Key& key, const VarInfo& info);
    const VarInfo& InfoOf(const Text& variable);

    Description description_;
    HostCodec codec_{description_};
    std::map<Key, Variant> store_;
    std::map<Key, Live> live_;
    bool configurationChanged_ = false;
    std::optional<Wire> last_;
};

}  // namespace kvx::instrument
