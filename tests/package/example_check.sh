# Sourced by the package tests: runs a build of examples/host.cpp on a sample
# and checks what it says. Needs $source, the source root.
check_example() {
    local program=$1 how=$2 said
    said=$("$program" "$source/samples/picture.kt9")
    # picture.kt9: 96 by 64 pixels of 4 bits; its centre pixel (48, 32) lies in
    # the band, colour 15 - 48 / 8 = 9: red 255 - 9 x 12, green 40 + 9 x 13, blue 9 x 16.
    local expected="96 x 64, 4 bits, 16 palette entries, centre pixel 9 #939d90"
    [ "$said" = "$expected" ] || { echo "the example built $how said \"$said\", not \"$expected\""; exit 1; }
}
