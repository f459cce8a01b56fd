/*
 * Turns the argument words into a GameOptions in one pass from left to right. Switches are
 * compared whole, while Value splits the "--name=value" forms and ToInt checks most of the
 * numbers. The first unusable word ends the pass with a message, and what earlier words set stays
 * in the structure, so the caller must not use it after a false return. Options that are not
 * mentioned keep the value the caller passed in, and a repeated one takes its last value. A
 * missing /startgame is no error here; the caller has to test startGame.
 */
#include "game/gameoptions.h"

#include <cstdlib>

namespace {

// The equals sign is part of the match: "--pokes=20" gives "20", "--pokes" alone does not match,
// and "--item=" matches with an empty value.
bool Value(const std::string& argument, const char* name, std::string& out)
{
    const std::string prefix = std::string(name) + "=";
    if (argument.compare(0, prefix.size(), prefix) != 0)
        return false;
    out = argument.substr(prefix.size());
    return true;
}

// The whole text must be a decimal number: "-3" passes, "12x" and an empty text do not, and out
// then keeps its value.
bool ToInt(const std::string& text, int& out)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end)
        return false;
    out = static_cast<int>(value);
    return true;
}

} // namespace

bool ParseGameOptions(const std::vector<std::string>& arguments, GameOptions& options, std::string& error)
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        std::string v;
        bool ok = true;
        if (a == "/startgame") {
            if (i + 1 >= arguments.size()) {
                error = "/startgame needs a number";
                return false;
            }
            char* end = nullptr;
            // Advancing i consumes the number, which would otherwise be taken for an unknown
            // option in the next round.
            options.startNumber = std::strtoul(arguments[++i].c_str(), &end, 10);
            options.startGame = *end == '\0';
            ok = options.startGame;
        } else if (a == "--no-pipe") {
            options.openPipe = false;
        } else if (Value(a, "--service", v)) {
            options.service = v;
        } else if (Value(a, "--pipe-wait", v)) {
            ok = ToInt(v, options.pipeWaitMs);
        } else if (Value(a, "--answer", v)) {
            options.answer = v;
        } else if (a == "--answer-nul") {
            options.answerWithZero = true;
        } else if (a == "--no-answer") {
            options.answerPipe = false;
        } else if (Value(a, "--start-wait", v)) {
            ok = ToInt(v, options.startWaitMs);
        } else if (a == "--no-dde") {
            options.openDde = false;
        } else if (Value(a, "--pokes", v)) {
            ok = ToInt(v, options.pokes);
        } else if (Value(a, "--rate", v)) {
            // Fractions are allowed: 0.5 means one poke every two seconds.
            options.rate = std::atof(v.c_str());
        } else if (Value(a, "--item", v)) {
            options.item = v;
        } else if (a == "--unicode") {
            options.unicode = true;
        } else if (a == "--garbage-poke") {
            options.garbagePoke = true;
        } else if (a == "--trailing-poke") {
            options.trailingPoke = true;
        } else if (a == "--garbage-socket") {
            options.garbageSocket = true;
        } else if (Value(a, "--stay-connected", v)) {
            ok = ToInt(v, options.stayConnectedMs);
        } else if (Value(a, "--linger", v)) {
            ok = ToInt(v, options.lingerMs);
        } else if (Value(a, "--exit-code", v)) {
            ok = ToInt(v, options.exitCode);
        } else if (a == "--stats") {
            options.stats = true;
        } else if (a == "--verbose") {
            options.verbose = true;
        } else {
            ok = false;
        }
        if (!ok) {
            // For a bad start number this names "/startgame", since a still refers to the switch
            // and not to the word after it.
            error = "cannot use the argument '" + a + "'";
            return false;
        }
    }
    return true;
}
