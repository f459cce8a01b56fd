// What the updater's window shows of a download: the progress line, the
// speed, the gauge, and the addresses left to try.

#include <algorithm>

#include "updater/updaterframe.h"

wxString FormatDownloadProgress(std::int64_t total, std::int64_t done, const wxString& speedText)
{
    const float totalValue = static_cast<float>(total);
    if (totalValue >= 104857600.0f)
        return wxString::Format(wxS("ダウンロード中 %.2f of %.2f MB %s"), static_cast<float>(done) / 1048576.0f,
                                totalValue / 1048576.0f, speedText);
    if (totalValue >= 1048576.0f)
        return wxString::Format(wxS("ダウンロード中 %.2f of %.2f KB %s"), static_cast<float>(done) / 1024.0f,
                                totalValue / 1024.0f, speedText);
    return wxString::Format(wxS("ダウンロード中 %lld of %lld Byte %s"), static_cast<long long>(done),
                            static_cast<long long>(total), speedText);
}

wxString FormatDownloadSpeed(std::int64_t bytes)
{
    return wxString::Format(wxS("[%.2fMB/s]"), static_cast<float>(bytes) / 1048576.0f);
}

void DownloadSpeedMeter::Add(long nowMilliseconds, std::int64_t received)
{
    m_samples.emplace_back(nowMilliseconds, received);
    // Keep one sample at least as old as the span, as its start.
    while (m_samples.size() > 2 && nowMilliseconds - m_samples[1].first >= m_span)
        m_samples.pop_front();
}

std::int64_t DownloadSpeedMeter::BytesPerSecond() const
{
    if (m_samples.size() < 2)
        return 0;
    const auto& first = m_samples.front();
    const auto& last = m_samples.back();
    const long elapsed = last.first - first.first;
    if (elapsed <= 0)
        return 0;
    return (last.second - first.second) * 1000 / elapsed;
}

wxArrayString OtherAddresses(const wxArrayString& addresses, const wxString& picked)
{
    wxArrayString others;
    const int at = addresses.Index(picked);
    const size_t count = addresses.size();
    for (size_t step = 1; at != wxNOT_FOUND && step < count; ++step) {
        const wxString& address = addresses[(static_cast<size_t>(at) + step) % count];
        if (!address.empty() && address != picked && others.Index(address) == wxNOT_FOUND)
            others.Add(address);
    }
    return others;
}

int DownloadGaugeValue(int range, std::int64_t total, std::int64_t done)
{
    if (total <= 0)
        return 0;
    const double share = static_cast<double>(done) / static_cast<double>(total);
    return static_cast<int>(static_cast<double>(range) * std::clamp(share, 0.0, 1.0));
}
