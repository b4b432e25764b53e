# bash completion for varnock-book

_varnock_book() {
    local cur prev command word
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case $word in
            list|show|sheet|mark|revise|export|import|backup|restore|reprice|verify|customers|void|\
            redact|key|init) command=$word; break ;;
        esac
    done
    case $prev in
        --book|--price-list)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --status)
            COMPREPLY=($(compgen -W "draft sent won lost confirmed voided expired" -- "$cur"))
            return
            ;;
        --search|--from|--to|--since|--limit|--after|--reason|--customer|--contact|--phone|\
        --email|--address|--tax-id|\
        --note|\
        --material|--thickness|--layers|--finish|--via|--silk-layers|--silk-ink|--mask-ink|\
        --line|--hole|--outline|--order-type|--length|--width|--cnc|--slot|--quantity|\
        --file-name|--file-format)
            return
            ;;
    esac
    local options
    case $command in
        "") options="list show sheet mark revise export import backup restore reprice verify
            customers void redact key init --book --help --version" ;;
        list) options="--search --status --from --to --limit --after --json" ;;
        show) options="--json" ;;
        mark) options="draft sent won lost" ;;
        revise) options="--customer --contact --phone --email --address --tax-id --note
            --price-list --json
            --material --thickness --layers --finish --via --silk-layers --silk-ink --mask-ink
            --line --hole --outline --order-type --length --width --cnc --slot --quantity
            --file-name --file-format" ;;
        export) options="--jsonl --csv" ;;
        reprice) options="--price-list --since --json" ;;
        verify) options="--json" ;;
        customers) options="--search --json" ;;
        void) options="--reason" ;;
        redact) options="--customer" ;;
        key) options="add list revoke" ;;
        init) COMPREPLY=($(compgen -f -W "--roles" -- "$cur")); return ;;
        import|restore) COMPREPLY=($(compgen -f -W "--unchained" -- "$cur")); return ;;
        sheet|backup) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _varnock_book varnock-book
