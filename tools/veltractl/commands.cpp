#include "tools/veltractl/commands.h"

namespace veltractl {

const std::vector<Command>& Commands()
{
    static const std::vector<Command> commands = {
        {"store", "store get KEY\nstore set KEY VALUE\nstore list", RunStoreCommand},
        {"crypt", "crypt encrypt --passphrase-hex HEX\ncrypt decrypt --passphrase-hex HEX", RunCryptCommand},
        {"md5", "md5 FILE", RunMd5Command},
        {"userdir", "userdir NAME", RunUserDirCommand},
        {"save", "save pack DIR OUT\nsave restore PKG DIR\nsave recover DIR", RunSaveCommand},
        {"pool", "pool dump FILE", RunPoolCommand},
        {"machine", "machine get NAME\nmachine set NAME VALUE", RunMachineCommand},
        {"patch", "patch verify PATCH SIG KEYFILE --version V --from MD5", RunPatchCommand},
        {"statement", "statement show REPLY KEYFILE\nstatement check REPLY KEYFILE --request PATH", RunStatementCommand},
        {"install", "install verify FOLDER MANIFEST\ninstall manifest FOLDER --version V", RunInstallCommand},
    };
    return commands;
}

} // namespace veltractl
