#!/usr/bin/env bash
# Every top-level folder of the tree and every folder of kt9/ must be named in
# docs/layout.md, as `NAME/`: a folder added without its row fails here.
# Builds (build/, out/) and the repository's own .git are not the tree.
# Usage: layout_test.sh SOURCE
set -euo pipefail
source=$1
layout=$source/docs/layout.md
[ -f "$layout" ] || { echo "docs/layout.md not found"; exit 1; }

missing=0
while IFS= read -r folder; do
    if ! grep -qF "\`$folder/\`" "$layout"; then
        echo "docs/layout.md does not name $folder/"
        missing=1
    fi
done < <(cd "$source" && {
    find . -mindepth 1 -maxdepth 1 -type d ! -name .git ! -name build ! -name out
    find ./kt9 -mindepth 1 -maxdepth 1 -type d
} | sed 's|^\./||' | sort)
[ $missing = 0 ] && echo "docs/layout.md names every folder"
exit $missing
