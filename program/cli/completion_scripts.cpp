/*
 * Assembles each shell's script from fixed templates and the lookup functions generated elsewhere.
 * Script writes the head, then the generated data, then the shared walk (bash and zsh only), then
 * the main function, and replaces every "@F@" with the function prefix and every "@P@" with the
 * program name. Each main function reads the words typed so far through the walk and the lookup
 * functions (_child, _value, _flags, _commands), then offers flags, commands or file and directory
 * names for the word under the cursor. FishQuote is the quoting used for fish descriptions.
 */
#include "cli/completion_scripts.h"

namespace cli {
namespace {

// The search resumes past the inserted text, so a replacement that holds the pattern is not
// replaced again.
void Replace(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// With fn "_app", the text "@F@_walk" becomes "_app_walk".
std::string Fill(std::string text, std::string_view fn, std::string_view program) {
  Replace(text, "@F@", fn);
  Replace(text, "@P@", program);
  return text;
}

// The reading of the command line that bash and zsh share, in the syntax
// both speak: words FIRST to END-1 of `words`, read as the parser reads
// them. It sets the caller's node (the command reached), value_of (the
// flag whose value the word at END is), ended (flags and commands are over)
// and positional (an argument was seen).
constexpr const char kPosixWalk[] = R"sh(@F@_walk() {
  local i w n
  for ((i = $1; i < $2; i++)); do
    w=${words[i]}
    if ((ended)); then
      continue
    elif [[ $w == - || $w == -- || -z ${w//[[:space:]]/} ]]; then
      ended=1
    elif [[ $w == -* ]]; then
      n=${w#-}
      n=${n#-}
      if [[ $w != *=* ]] && @F@_value "$node" "$n"; then
        ((i + 1 == $2)) && value_of=$n
        ((i++))
      fi
    elif ((!positional)) && @F@_child "$node" "$w"; then
      node=$REPLY
    else
      positional=1
    fi
  done
}

)sh";

// Bash splits "--flag=value" into three words at the '='; the function
// joins them again before it reads the line as the parser does.
constexpr const char kBashHead[] = R"sh(# bash completion for @P@, generated from its command tree.

)sh";

// Bash splits "-d=x" into "-d", "=", "x"; the loop glues them back. For "app get -d = " the words
// become (app get -d=), cur is "-d=" and raw is "", so value_of is "d", prefix stays empty, and
// "app/get d" yields dir. When raw is "=", or is cur itself with no split, replies get "=" or
// "--flag=" put back in front so bash can replace the word under the cursor.
constexpr const char kBashMain[] = R"sh(@F@() {
  local -a words=()
  local i w glue=0
  for ((i = 0; i <= COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    if ((glue)); then
      words[-1]+=$w
      glue=0
    elif [[ $w == = && ${#words[@]} -gt 1 && ${words[-1]} == -* && ${words[-1]} != *=* ]]; then
      words[-1]+==
      glue=1
    else
      words+=("$w")
    fi
  done
  local cword=$((${#words[@]} - 1)) node=@P@ value_of= ended=0 positional=0 REPLY
  local cur=${words[cword]} raw=${COMP_WORDS[COMP_CWORD]} prefix=
  @F@_walk 1 "$cword"
  COMPREPLY=()
  ((ended)) && return 0
  if [[ -z $value_of && $cur == -*=* ]]; then
    value_of=${cur%%=*}
    value_of=${value_of#-}
    value_of=${value_of#-}
    if [[ $raw == = ]]; then
      prefix==
    elif [[ $raw == "$cur" ]]; then
      prefix=${cur%%=*}=
    fi
    cur=${cur#*=}
  fi
  if [[ -n $value_of ]]; then
    @F@_value "$node" "$value_of" || return 0
    case $REPLY in
      dir) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
      file) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
      *) return 0 ;;
    esac
    ((${#COMPREPLY[@]})) && compopt -o filenames 2>/dev/null
    COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
    return 0
  fi
  if [[ $cur == -* ]]; then
    @F@_flags "$node"
  elif ((!positional)); then
    @F@_commands "$node"
  else
    return 0
  fi
  mapfile -t COMPREPLY < <(compgen -W "$REPLY" -- "$cur")
  return 0
}

complete -F @F@ @P@
)sh";

// Zsh's completion system reads the "#compdef" first line to tie the file to the program.
constexpr const char kZshHead[] = R"sh(#compdef @P@
# zsh completion for @P@, generated from its command tree.

)sh";

// The walk starts at 2 because zsh's words array is 1-based with the program at 1; compset -P '*='
// moves "--flag=" into the prefix so _files completes only the value. When the file is autoloaded
// as the completer it runs at once; when sourced it registers with compdef.
constexpr const char kZshMain[] = R"sh(@F@() {
  local node=@P@ value_of= ended=0 positional=0 REPLY
  local cur=${words[CURRENT]}
  @F@_walk 2 "$CURRENT"
  ((ended)) && return 1
  if [[ -z $value_of && $cur == -*=* ]]; then
    value_of=${cur%%=*}
    value_of=${value_of#-}
    value_of=${value_of#-}
    compset -P '*='
  fi
  if [[ -n $value_of ]]; then
    @F@_value $node $value_of || return 1
    case $REPLY in
      dir) _files -/ ;;
      file) _files ;;
      *) return 1 ;;
    esac
    return
  fi
  if [[ $cur == -* ]]; then
    @F@_flags $node
  elif ((!positional)); then
    @F@_commands $node
  else
    return 1
  fi
  compadd -- ${=REPLY}
}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
  @F@ "$@"
else
  compdef @F@ @P@
fi
)sh";

constexpr const char kFishHead[] = R"sh(# fish completion for @P@, generated from its command tree.

)sh";

// The walk is written out here in fish syntax rather than shared. commandline -opc gives the
// tokens before the cursor and the loop skips the program at index 1; the empty branch for ended
// skips every later word. The value lookup's output is discarded and only its status tested. The
// "-f" on complete stops fish's own file completion, so files are offered only for flags whose
// value is a file or directory.
constexpr const char kFishMain[] = R"sh(function @F@_complete
    set -l tokens (commandline -opc)
    set -l cur (commandline -ct)
    set -l node @P@
    set -l value_of
    set -l prefix
    set -l child
    set -l ended 0
    set -l positional 0
    set -l i 2
    while test $i -le (count $tokens)
        set -l w $tokens[$i]
        if test $ended -eq 1
        else if string match -qr -- '^(-|--|\s*)$' "$w"
            set ended 1
        else if string match -q -- '-*' "$w"
            set -l n (string replace -r -- '^--?' '' "$w")
            if not string match -q -- '*=*' "$w"
                and @F@_value $node "$n" >/dev/null
                test $i -eq (count $tokens); and set value_of "$n"
                set i (math $i + 1)
            end
        else if test $positional -eq 0; and set child (@F@_child $node "$w")
            set node $child
        else
            set positional 1
        end
        set i (math $i + 1)
    end
    test $ended -eq 1; and return
    if test -z "$value_of"; and string match -q -- '-*=*' "$cur"
        set -l parts (string split -m1 = -- "$cur")
        set value_of (string replace -r -- '^--?' '' $parts[1])
        set prefix "$parts[1]="
        set cur $parts[2]
    end
    if test -n "$value_of"
        set -l kind (@F@_value $node "$value_of"); or return
        switch $kind
            case dir
                __fish_complete_directories "$cur" | string replace -r -- '^' "$prefix"
            case file
                __fish_complete_path "$cur" | string replace -r -- '^' "$prefix"
        end
        return
    end
    if string match -q -- '-*' "$cur"
        @F@_flags $node
    else if test $positional -eq 0
        @F@_commands $node
    end
end

complete -c @P@ -f -a '(@F@_complete)'
)sh";

// Order matters only in that every function exists before the completion function first runs; fish
// passes "" as the shared part.
std::string Script(const char* head, const char* shared, const char* main, std::string_view fn,
                   std::string_view program, std::string_view data) {
  return Fill(head, fn, program) + std::string(data) + Fill(shared, fn, program) +
         Fill(main, fn, program);
}

}  // namespace

std::string BashScript(std::string_view fn, std::string_view program, std::string_view data) {
  return Script(kBashHead, kPosixWalk, kBashMain, fn, program, data);
}

std::string ZshScript(std::string_view fn, std::string_view program, std::string_view data) {
  return Script(kZshHead, kPosixWalk, kZshMain, fn, program, data);
}

std::string FishScript(std::string_view fn, std::string_view program, std::string_view data) {
  return Script(kFishHead, "", kFishMain, fn, program, data);
}

// Backslash and single quote are the only characters escaped inside a fish single-quoted string,
// so "it's" becomes 'it\'s'.
std::string FishQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace cli
