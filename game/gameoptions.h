#pragma once
// The stand-in game's command line: "game.exe /startgame <number>" followed
// by options that script its behaviour for tests. Options may also come from
// the environment variable VELTRA_GAME_ARGS (blank-separated), read before
// the command line, so a launcher that starts the game with the fixed
// command line can still script it.

#include <string>
#include <vector>

struct GameOptions {
    bool startGame = false;
    unsigned long startNumber = 0;

    bool openPipe = true;          // --no-pipe: never open the pipe
    std::string service;           // --service=NAME: skip the pipe, use this DDE service
    int pipeWaitMs = 5000;         // --pipe-wait=MS: how long to look for the pipe
    std::string answer = "ReceiveServiceName"; // --answer=TEXT
    bool answerWithZero = false;   // --answer-nul: send a terminating zero too
    bool answerPipe = true;        // --no-answer: read the name, never answer
    int startWaitMs = 60000;       // --start-wait=MS: how long to wait for "StartService"

    bool openDde = true;           // --no-dde
    int pokes = 2;                 // --pokes=N
    double rate = 0;               // --rate=N pokes a second; 0 = as fast as acknowledged
    std::string item;              // --item=NAME; default alternates Achievement / DungeonResult
    bool unicode = false;          // --unicode: CF_UNICODETEXT instead of CF_TEXT
    bool garbagePoke = false;      // --garbage-poke: Base64 that does not decode
    bool trailingPoke = false;     // --trailing-poke: an object followed by a stray byte
    bool garbageSocket = false;    // --garbage-socket: junk on the service socket first
    int stayConnectedMs = 0;       // --stay-connected=MS before disconnecting
    int lingerMs = 0;              // --linger=MS: keep running after disconnecting
    int exitCode = 0;              // --exit-code=N
    bool stats = false;            // --stats: print a JSON line with poke latencies
    bool verbose = false;          // --verbose: steps on stderr
};

// False with a message when an argument is not understood.
bool ParseGameOptions(const std::vector<std::string>& arguments, GameOptions& options, std::string& error);
