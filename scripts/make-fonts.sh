#!/bin/sh
# Regenerates resources/fonts/ from the Latin-subset WOFF files of the
# @fontsource packages on npm, converted losslessly to TrueType.
# Needs npm and woff2sfnt (Debian package woff-tools). The build itself
# uses the committed .ttf files and needs no network.
set -eu

INTER_VERSION=${INTER_VERSION:-5.3.1}
SPACE_MONO_VERSION=${SPACE_MONO_VERSION:-5.3.0}

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/resources/fonts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$work"
npm pack --silent "@fontsource/inter@$INTER_VERSION" "@fontsource/space-mono@$SPACE_MONO_VERSION" > /dev/null

mkdir inter space-mono
tar xzf "fontsource-inter-$INTER_VERSION.tgz" -C inter
tar xzf "fontsource-space-mono-$SPACE_MONO_VERSION.tgz" -C space-mono

mkdir -p "$out"
woff2sfnt inter/package/files/inter-latin-800-normal.woff > "$out/Inter-ExtraBold.ttf"
woff2sfnt inter/package/files/inter-latin-600-normal.woff > "$out/Inter-SemiBold.ttf"
woff2sfnt space-mono/package/files/space-mono-latin-400-normal.woff > "$out/SpaceMono-Regular.ttf"
woff2sfnt space-mono/package/files/space-mono-latin-700-normal.woff > "$out/SpaceMono-Bold.ttf"

cp inter/package/LICENSE "$out/OFL-Inter.txt"
cp space-mono/package/LICENSE "$out/OFL-SpaceMono.txt"

cat > "$out/SOURCE.txt" << EOF
Made by scripts/make-fonts.sh from the npm packages
@fontsource/inter@$INTER_VERSION (files/inter-latin-800-normal.woff, -600-)
@fontsource/space-mono@$SPACE_MONO_VERSION (files/space-mono-latin-400-normal.woff, -700-)
converted with woff2sfnt. Licences: OFL-Inter.txt, OFL-SpaceMono.txt.
EOF

ls -l "$out"
