#!/bin/sh
# Writes a header defining VORN_UPDATE_PUBKEY as the base64 of the whole minisign public key file $1.
set -eu
key=$(base64 -w0 "$1")
printf '#pragma once\n#define VORN_UPDATE_PUBKEY "%s"\n' "$key" > "$2.tmp"
mv "$2.tmp" "$2"
