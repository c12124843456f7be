#!/usr/bin/env bash
# The acceptance check of a runtime host. Quillmar feeds this file to `bash -s` on the host
# over SSH, as the SSH user; its last output line is one JSON object: the host's manifest
# (host, capabilities, arch, os, kernel, version, addresses) and what else Quillmar needs
# (ok, failures, shimInstalled, tailnetIP, quillmarDir, workDir, tools, and engineError: what
# the container engine said when its client is there but the engine did not answer, else
# empty). Earlier lines may hold anything. It changes nothing on the host but creating its
# Quillmar folder.
#
# The whole check is one function, read before it runs: no command it starts can read the
# rest of the script from standard input.

quillmar_verify_main() {
    set -u
    export LC_ALL=C

    local failures=()
    local capabilities=()

    # A JSON string: backslashes, quotes and line breaks escaped, other controls dropped.
    json_str() {
        local s=$1
        s=${s//\\/\\\\}
        s=${s//\"/\\\"}
        s=${s//$'\t'/\\t}
        s=${s//$'\n'/\\n}
        s=${s//$'\r'/\\r}
        s=$(printf '%s' "$s" | tr -d '\000-\010\013\014\016-\037')
        printf '"%s"' "$s"
    }
    json_list() {
        local out="" item
        for item in "$@"; do
            out+="${out:+,}$(json_str "$item")"
        done
        printf '[%s]' "$out"
    }
    # First line of a command's output, bounded in time where `timeout` exists.
    first_line() {
        if command -v timeout >/dev/null 2>&1; then
            timeout 10 "$@" 2>/dev/null | head -n 1
        else
            "$@" 2>/dev/null | head -n 1
        fi
    }

    local host arch os kernel
    host=$(uname -n 2>/dev/null)
    arch=$(uname -m 2>/dev/null)
    kernel=$(uname -r 2>/dev/null)
    os=$(uname -s 2>/dev/null)
    if [ -r /etc/os-release ]; then
        local pretty
        pretty=$(. /etc/os-release 2>/dev/null && printf '%s' "${PRETTY_NAME:-}")
        [ -n "$pretty" ] && os=$pretty
    fi

    # Tools, each with whether it is usable, its path and its version line.
    local tools="" name path version available
    for name in bash git node nc tmux docker podman burrowkit tailscale; do
        path=$(command -v "$name" 2>/dev/null || true)
        case "$path" in /*) ;; *) path="" ;; esac
        version=""
        available=false
        if [ -n "$path" ] && [ -x "$path" ]; then
            available=true
            case "$name" in
                bash) version=${BASH_VERSION:-} ;;
                nc) version="" ;;
                tmux) version=$(first_line "$path" -V) ;;
                *) version=$(first_line "$path" --version) ;;
            esac
        fi
        tools+="${tools:+,}$(json_str "$name"):{\"available\":$available,\"path\":$(json_str "$path"),\"version\":$(json_str "$version")}"
    done

    capabilities+=("terminal")
    command -v git >/dev/null 2>&1 && capabilities+=("git")
    command -v burrowkit >/dev/null 2>&1 && capabilities+=("burrowkit")
    if command -v node >/dev/null 2>&1; then
        local nodeVersion major
        nodeVersion=$(first_line node --version)
        major=${nodeVersion#v}
        major=${major%%.*}
        if [[ "$major" =~ ^[0-9]+$ ]] && [ "$major" -ge 18 ]; then
            capabilities+=("node")
        else
            failures+=("node ${nodeVersion:-(unknown version)} is older than 18, which workers need")
        fi
    else
        failures+=("node isn't installed; workers need Node.js 18 or later")
    fi

    # The product's folder and the folder work happens under.
    local home=${HOME:-}
    local quillmarDir="" workDir=""
    if [ -n "$home" ] && [ -d "$home" ]; then
        quillmarDir="$home/quillmar"
        workDir="$quillmarDir/work"
        if ! mkdir -p "$workDir" 2>/dev/null || [ ! -w "$workDir" ]; then
            failures+=("the folder $workDir can't be written")
        fi
    else
        failures+=("the SSH user has no home folder")
    fi

    # The container engine: a client alone is not enough, its engine has to answer. Workers
    # run through docker, so its client decides where there is one; otherwise podman's.
    local engineError="" engineName="" said status
    if command -v docker >/dev/null 2>&1; then
        engineName=docker
    elif command -v podman >/dev/null 2>&1; then
        engineName=podman
    fi
    if [ -n "$engineName" ]; then
        if command -v timeout >/dev/null 2>&1; then
            said=$( { timeout 10 "$engineName" info >/dev/null; } 2>&1 )
        else
            said=$( { "$engineName" info >/dev/null; } 2>&1 )
        fi
        status=$?
        if [ "$status" -ne 0 ]; then
            # What the engine said, from its first word, on one line.
            said=$(printf '%s' "$said" | tr '\r\n\t' '   ' | tr -s ' ')
            said=${said# }
            said=${said% }
            [ "$status" -eq 124 ] && said="it gave no answer within 10 seconds"
            [ -n "$said" ] || said="\`$engineName info\` ended with status $status"
            engineError=${said:0:300}
            failures+=("$engineName is installed but its engine doesn't answer, so no worker can run there ($engineName info: $engineError)")
        fi
    fi

    # The worker shim ships in the worker image; it is installed once the image is there.
    local shimInstalled=false engine
    for engine in docker podman; do
        if command -v "$engine" >/dev/null 2>&1; then
            if command -v timeout >/dev/null 2>&1; then
                timeout 10 "$engine" image inspect quillmar/agent:claude >/dev/null 2>&1 && shimInstalled=true
            else
                "$engine" image inspect quillmar/agent:claude >/dev/null 2>&1 && shimInstalled=true
            fi
        fi
        [ "$shimInstalled" = true ] && break
    done

    # Addresses, and the tailnet one (100.64.0.0/10) when the host has one.
    local addresses=() tailnetIP="" address
    for address in $(hostname -I 2>/dev/null || true); do
        addresses+=("$address")
    done
    if command -v tailscale >/dev/null 2>&1; then
        tailnetIP=$(first_line tailscale ip -4)
    fi
    if [ -z "$tailnetIP" ]; then
        for address in "${addresses[@]+"${addresses[@]}"}"; do
            case "$address" in
                100.6[4-9].*|100.[7-9][0-9].*|100.1[01][0-9].*|100.12[0-7].*) tailnetIP=$address; break ;;
            esac
        done
    fi

    local ok=true
    [ "${#failures[@]}" -gt 0 ] && ok=false

    printf '{"host":%s,"capabilities":%s,"arch":%s,"os":%s,"kernel":%s,"version":1,"addresses":%s,' \
        "$(json_str "$host")" "$(json_list "${capabilities[@]}")" "$(json_str "$arch")" "$(json_str "$os")" \
        "$(json_str "$kernel")" "$(json_list "${addresses[@]+"${addresses[@]}"}")"
    printf '"ok":%s,"failures":%s,"shimInstalled":%s,"tailnetIP":%s,"quillmarDir":%s,"workDir":%s,"tools":{%s},"engineError":%s}\n' \
        "$ok" "$(json_list "${failures[@]+"${failures[@]}"}")" "$shimInstalled" "$(json_str "$tailnetIP")" \
        "$(json_str "$quillmarDir")" "$(json_str "$workDir")" "$tools" "$(json_str "$engineError")"
}

quillmar_verify_main </dev/null
exit 0
