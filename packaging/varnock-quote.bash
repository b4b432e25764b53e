# bash completion for varnock-quote

_varnock_quote() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local options="--material --thickness --layers --finish --via --silk-layers --silk-ink
        --mask-ink --line --hole --outline --order-type --length --width --cnc --slot
        --quantity --file-name --file-format --json --sheet --now --batch --quantities --explore --explain --gerber --price-list --write-price-list --public --book --save --customer
        --contact --phone --address --note --help --help-all --version"
    case $prev in
        --sheet|--gerber|--price-list|--write-price-list|--book)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --material|--thickness|--layers|--finish|--via|--silk-layers|--silk-ink|--mask-ink|\
        --line|--hole|--outline|--order-type|--length|--width|--cnc|--slot|--quantity|\
        --file-name|--file-format|--now|--quantities|--customer|--contact|--phone|--address|\
        --note)
            return
            ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _varnock_quote varnock-quote
