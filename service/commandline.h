#pragma once
// The options of one subcommand: "--name value" pairs, names from a known
// set, a name may repeat (--url); and "--name" alone for a name from a set of
// flags.

#include <map>
#include <set>
#include <string>
#include <vector>

class CommandLine {
public:
    // args are the words after the subcommand.
    bool Parse(const std::vector<std::string>& args, const std::set<std::string>& known,
               const std::set<std::string>& flags = {});
    const std::string& Error() const { return m_error; }

    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    std::string Get(const std::string& name, const std::string& fallback = std::string()) const;
    std::vector<std::string> All(const std::string& name) const;
    // Checks that each name was given; sets Error() otherwise.
    bool Require(const std::vector<std::string>& names);

private:
    std::map<std::string, std::vector<std::string>> m_values;
    std::string m_error;
};

// "host:port" with a port from 0 to 65535 (0: any free port).
bool ParseEndpoint(const std::string& text, std::string& host, int& port);
