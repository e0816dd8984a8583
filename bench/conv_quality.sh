#!/usr/bin/env bash
# Colour reduction of kt9conv save --picture beside pngquant (its default
# settings) and ImageMagick's convert -colors N -dither FloydSteinberg on the
# same pictures: the PSNR of each result against the picture fitted to the
# display, and the time of each whole run, side by side in one hyperfine run.
# kt9conv runs at its default speed and at --speed 10 (its fastest). Needs
# imagemagick, pngquant, liblcms2-utils and hyperfine.
set -euo pipefail
cd "$(dirname "$0")/.."
conv=$(realpath "${KT9CONV:-build/default/tools/kt9conv/kt9conv}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Pictures of photographic, drawn and smooth kinds, a diagram and a 4K
# wallpaper, made here; then a CMYK photo beside a colour-managed reference.
convert -size 640x480 -seed 7 plasma:fractal -blur 0x1 plasma.png
convert logo: logo.png
convert wizard: wizard.png
convert -size 640x400 gradient:navy-orange -swirl 120 swirl.png
convert rose: -resize 400% rose.png
convert -size 320x200 xc:white -stroke navy -strokewidth 2 -fill '#F0C080' \
    -draw 'rectangle 20,20 150,90' -fill '#80C0F0' -draw 'circle 240,60 280,60' \
    -stroke black -draw 'line 150,55 200,60' -fill black -stroke none -pointsize 16 \
    -draw "text 40,140 'input -> decode -> fit'" -blur 0x0.6 diagram.png
# A 4K wallpaper, with an alpha channel as screenshots have.
convert -size 960x540 -seed 11 plasma:fractal -resize '3840x2160!' -alpha set wallpaper.png

psnr() { compare -metric PSNR "$1" "$2" null: 2>&1 | cut -d' ' -f1; }
echo "| picture | colours | size | PSNR kt9conv | --speed 10 | pngquant | ImageMagick |" \
    "time kt9conv | --speed 10 | pngquant | ImageMagick |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for picture in plasma logo wizard swirl rose diagram wallpaper; do
    for colours in 256 16 4; do
        # The fitted picture: the size kt9conv gives, made by ImageMagick from the original.
        "$conv" save sized.kt9 --picture "$picture.png" --colours "$colours"
        size=$("$conv" info sized.kt9 | sed -n 's/^  picture *\([0-9]*\) x \([0-9]*\)$/\1x\2/p')
        convert "$picture.png" -resize "$size!" fitted.png
        "$conv" save ours.kt9 --picture fitted.png --colours "$colours"
        "$conv" show ours.kt9 --png ours.png
        "$conv" save fast.kt9 --picture fitted.png --colours "$colours" --speed 10
        "$conv" show fast.kt9 --png fast.png
        pngquant --force --output quant.png "$colours" fitted.png
        convert fitted.png -colors "$colours" -dither FloydSteinberg theirs.png
        hyperfine -N --warmup 3 --runs 20 --style none --export-json times.json \
            "$conv save ours.kt9 --picture fitted.png --colours $colours" \
            "$conv save fast.kt9 --picture fitted.png --colours $colours --speed 10" \
            "pngquant --force --output quant.png $colours fitted.png" \
            "convert fitted.png -colors $colours -dither FloydSteinberg theirs.png" >/dev/null 2>&1
        times=$(python3 -c 'import json; r=json.load(open("times.json"))["results"]; print(" | ".join("%.1f ms" % (x["mean"]*1000) for x in r))')
        echo "| $picture | $colours | $size | $(psnr fitted.png ours.png) dB |" \
            "$(psnr fitted.png fast.png) dB | $(psnr fitted.png quant.png) dB |" \
            "$(psnr fitted.png theirs.png) dB | $times |"
    done
done

# A CMYK photo whose profile (Ghostscript's) holds a perceptual table alone,
# at a size the display holds: each result against lcms's own conversion of
# it (jpgicc, needs liblcms2-utils), kt9conv beside ImageMagick's managed one.
profiles=/usr/share/color/icc/ghostscript
convert -size 295x221 -seed 5 plasma:fractal -profile "$profiles/srgb.icc" -profile "$profiles/ps_cmyk.icc" \
    -quality 95 cmyk.jpg
jpgicc -q100 cmyk.jpg managed.jpg >/dev/null
convert managed.jpg managed.png
echo
echo "| CMYK photo | colours | PSNR kt9conv | ImageMagick, managed | time kt9conv | ImageMagick |"
echo "|---|---|---|---|---|---|"
for colours in 256 16; do
    "$conv" save ours.kt9 --picture cmyk.jpg --colours "$colours"
    "$conv" show ours.kt9 --png ours.png
    convert cmyk.jpg -profile "$profiles/srgb.icc" -colors "$colours" -dither FloydSteinberg theirs.png
    hyperfine -N --warmup 3 --runs 20 --style none --export-json times.json \
        "$conv save ours.kt9 --picture cmyk.jpg --colours $colours" \
        "convert cmyk.jpg -profile $profiles/srgb.icc -colors $colours -dither FloydSteinberg theirs.png" >/dev/null 2>&1
    times=$(python3 -c 'import json; r=json.load(open("times.json"))["results"]; print(" | ".join("%.1f ms" % (x["mean"]*1000) for x in r))')
    echo "| cmyk | $colours | $(psnr managed.png ours.png) dB | $(psnr managed.png theirs.png) dB | $times |"
done
