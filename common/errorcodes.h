#pragma once
// Every code of the last-error record (common/lasterror.h), named once.
// Windows show a code as FormatLastErrorCode(code): "ERROR : 0x58".

// Installation (both programs).
constexpr int kErrorVersionMissing = 0x51;     // the installation's "Version" value is missing
constexpr int kErrorInstallFileMissing = 0x52; // an installation file or the game executable is missing
constexpr int kErrorGameDamaged = 0x54;        // the service reports the game files damaged (updater)
constexpr int kErrorThreadCreate = 0x55;       // a worker thread cannot be created

// Service requests.
constexpr int kErrorHostUnreachable = 0x56; // the service host cannot be reached
constexpr int kErrorRequestFailed = 0x57;   // transfer failed or status 400 and above
constexpr int kErrorNotOneDocument = 0x58;  // a reply, package or game payload is not exactly one MessagePack object
constexpr int kErrorFieldMissing = 0x59;    // a required reply field (or package entry) is missing

// Save package.
constexpr int kErrorSaveFolderMissing = 0x5a;    // the save folder to archive does not exist
constexpr int kErrorSaveKeyMissing = 0x5b;       // a "Save%d" key is missing while packing
constexpr int kErrorSaveValueMissing = 0x5c;     // its value "value" is missing
constexpr int kErrorSaveKeyNotCreated = 0x5d;    // a "Save%d" key cannot be opened or created
constexpr int kErrorSaveNumberInvalid = 0x5e;    // a piece of "reg_key" is not an unsigned decimal
constexpr int kErrorSaveNumberNotWritten = 0x5f; // a number cannot be written
constexpr int kErrorSaveDigestMismatch = 0x60;   // the downloaded package does not match its "md5"
constexpr int kErrorSaveNotWritable = 0x6d;      // the save journal or a staging folder or file cannot be written (a full disk)
constexpr int kErrorSaveTooLarge = 0x6e;         // the save package exceeds what the download brings back

// Updater.
constexpr int kErrorUpdateInterrupted = 0x61; // the update was interrupted or a patch changed nothing
constexpr int kErrorDownloadBadAddress = 0x62;     // the patch address cannot be parsed
constexpr int kErrorDownloadNoStream = 0x63;       // no readable stream could be opened
constexpr int kErrorDownloadSizeMismatch = 0x64;   // fewer or more bytes than announced
constexpr int kErrorDownloadNotSaved = 0x65;       // the file cannot be written or renamed
constexpr int kErrorDownloadDigestMismatch = 0x66; // the file does not match the announced MD5
constexpr int kErrorPatchSignatureRefused = 0x67;  // the patch is not signed as the trusted keys require
// The updater refuses its installation: a foreign working folder, or a folder
// others can write.
constexpr int kErrorInstallationRefused = 0x6a;

// Game link.
constexpr int kErrorGamePipe = 0x68; // the pipe to the game cannot be created (its name is taken)

// Trust in the service's answers and in the installation.
constexpr int kErrorStatementRefused = 0x69; // the service's answer is not signed as the installation requires
