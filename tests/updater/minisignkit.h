#pragma once
// Keys and signatures made by the real minisign program, as a maker makes
// them: "minisign -G -W" for a key without a password, "minisign -S" with a
// trusted comment (prehashed by default, "-l" for the legacy form).
// Toolkit-free.

#include <string>
#include <vector>

class MinisignKit {
public:
    // Keys and signatures go below folder.
    explicit MinisignKit(std::string folder) : m_folder(std::move(folder)) {}

    // Makes the key pair `name` (folder/name.pub, folder/name.key) once.
    bool MakeKey(const std::string& name);
    std::string PublicKeyPath(const std::string& name) const { return m_folder + "/" + name + ".pub"; }
    // The public key file's two lines.
    std::string PublicKeyText(const std::string& name) const;
    // Signs file with key `name` into signaturePath; the text of the
    // signature file, empty when minisign failed.
    std::string Sign(const std::string& name, const std::string& file, const std::string& trustedComment,
                     const std::string& signaturePath, bool legacy = false);
    // An online key `name` certified by key `maker` until `expires`
    // ("YYYY-MM-DD"), as a maker certifies one with minisign; its
    // certificate's text, empty when minisign failed.
    std::string Certify(const std::string& maker, const std::string& name, const std::string& expires);
    std::string SecretKeyText(const std::string& name) const;
    const std::string& LastError() const { return m_lastError; }

private:
    bool Run(const std::vector<std::string>& arguments);
    std::string m_folder;
    std::string m_lastError;
};
