# bash completion for kt9conv
_kt9conv() {
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=${COMP_WORDS[COMP_CWORD-1]}
    local commands="show save tag info"
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$current"))
        return
    fi
    case $previous in
        --dither) COMPREPLY=($(compgen -W "floyd-steinberg none" -- "$current")); return ;;
        --pixel-aspect) COMPREPLY=($(compgen -W "square display" -- "$current")); return ;;
        --background) COMPREPLY=($(compgen -W "white black" -- "$current")); return ;;
        --mode) COMPREPLY=($(compgen -W "$(echo {0..15})" -- "$current")); return ;;
        --palette)
            if [[ ${COMP_WORDS[1]} == save && " ${COMP_WORDS[*]} " != *" --raw "* ]]; then
                COMPREPLY=($(compgen -W "own standard" -- "$current"))
            else
                COMPREPLY=($(compgen -f -- "$current"))
            fi
            return ;;
        --out-dir) COMPREPLY=($(compgen -d -- "$current")); return ;;
        --speed) COMPREPLY=($(compgen -W "$(echo {1..10})" -- "$current")); return ;;
        --stride|--pixel-bits|--line-pixels|--lines|--palette-type|--size|--colours|--colors|--fit|--tag|--set|--delete|-j|--jobs|--frame|--page)
            return ;;
    esac
    local options
    local batch="--out-dir -r --recursive -j --jobs -v --verbose --fail-fast --keep-going --no-clobber"
    case ${COMP_WORDS[1]} in
        show) options="--mode --stride --png --raw --text $batch --help" ;;
        save) options="--picture --png --raw --mode --planar --tag --fit --no-fit --pixel-aspect --colours --dither --background
                       --frame --page --speed --stride --pixel-bits --line-pixels --lines --palette-type --palette --size $batch --help" ;;
        tag) options="--set --delete --help" ;;
        info) options="--json --help" ;;
    esac
    if [[ $current == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$current"))
    else
        COMPREPLY=($(compgen -f -- "$current"))
    fi
}
complete -o filenames -F _kt9conv kt9conv
