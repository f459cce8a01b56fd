/*
 * Collects "--name value" pairs and flags from a word list and hands them out by name; it also
 * splits "host:port" texts. Parse comes first and clears earlier values, then Require, Get and All
 * read what it stored. Parse and Require leave their reason in m_error.
 */
#include "service/commandline.h"

#include <cstdlib>

bool CommandLine::Parse(const std::vector<std::string>& args, const std::set<std::string>& known,
                        const std::set<std::string>& flags)
{
    m_values.clear();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        const std::string name = word.rfind("--", 0) == 0 ? word.substr(2) : std::string();
        if (flags.count(name) != 0) {
            m_values[name].push_back(std::string());
            continue;
        }
        if (name.empty() || known.count(name) == 0) {
            m_error = "unknown option " + word;
            return false;
        }
        if (i + 1 >= args.size()) {
            m_error = "missing value after " + word;
            return false;
        }
        // The next word is taken as the value even if it starts with "--".
        m_values[word.substr(2)].push_back(args[++i]);
    }
    return true;
}

std::string CommandLine::Get(const std::string& name, const std::string& fallback) const
{
    const auto found = m_values.find(name);
    // The last of several values wins; All returns every one.
    return found == m_values.end() ? fallback : found->second.back();
}

std::vector<std::string> CommandLine::All(const std::string& name) const
{
    const auto found = m_values.find(name);
    return found == m_values.end() ? std::vector<std::string>() : found->second;
}

bool CommandLine::Require(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        // A flag is stored with an empty value, so requiring one would fail even when it is given.
        if (!Has(name) || Get(name).empty()) {
            m_error = "--" + name + " is required";
            return false;
        }
    }
    return true;
}

bool ParseEndpoint(const std::string& text, std::string& host, int& port)
{
    // The last colon separates the port, so "[::1]:8080" gives host "[::1]" and port 8080.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    const std::string digits = text.substr(colon + 1);
    // Five digits at most keep strtol in range; 70000 passes here and fails the limit below.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5)
        return false;
    const long value = std::strtol(digits.c_str(), nullptr, 10);
    if (value > 65535)
        return false;
    host = text.substr(0, colon);
    port = static_cast<int>(value);
    return true;
}
