# Build settings of the product. Each is a cache variable so a maker's build
# can set its own values. The programs players get use them as built; only
# the tests' builds take overrides from the environment
# (platform/include/platform/testoverrides.h).
set(VELTRA_SERVICE_HOST "veltra.tarnholme.example" CACHE STRING "Host name of the online service")
set(VELTRA_SERVICE_HTTP_PORT "80" CACHE STRING "Plain-HTTP port of the online service")
set(VELTRA_SERVICE_HTTPS_PORT "443" CACHE STRING "HTTPS port of the online service")
set(VELTRA_REGISTRATION_HOST "account.tarnholme.example" CACHE STRING "Host of the account registration pages")
# The largest save download a launcher accepts, in MiB (the reference
# service's default body limit).
set(VELTRA_SAVE_DOWNLOAD_LIMIT_MIB "64" CACHE STRING "Largest save data download, in MiB")
set(VELTRA_MAKER_SITE "https://www.tarnholme.example/" CACHE STRING "The maker's web site")
# Pass phrase constants, as hexadecimal bytes in code page 932.
# Store prefix: four double-byte characters (8 bytes), suffix: two (4 bytes);
# credential pass phrase: four double-byte characters (8 bytes).
set(VELTRA_STORE_PREFIX_HEX "90AF8EE882CC8CAE" CACHE STRING "Store pass phrase prefix (CP932 bytes, hex)")
set(VELTRA_STORE_SUFFIX_HEX "95F394C5" CACHE STRING "Store pass phrase suffix (CP932 bytes, hex)")
set(VELTRA_CREDENTIAL_PASSPHRASE_HEX "88C389C68CAE8CC9" CACHE STRING "Credential pass phrase (CP932 bytes, hex)")
set(VELTRA_POOL_PASSPHRASE_HEX "837E8363836F8360836E83828368838B83888149" CACHE STRING "Game status pool pass phrase (CP932 bytes, hex)")
