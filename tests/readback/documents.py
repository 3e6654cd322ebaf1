"""Small documents (jwmake markup) whose text is hard on the writers: every
character that markup languages treat specially, at the start, the middle and
the end of lines, in and out of emphasis, next to breaks and fields. Shared by
the HTML and Markdown read-back tests."""

HEADER = "@version 2\n@font Arial\n@ruler 2 tabs=left:1440,center:3600:.,right:5040:_,decimal:7200\n"

# name -> paragraphs (jwmake lines). "{byte 35}" is "#", which jwmake would
# take for a comment at the start of a line.
NASTY = {
    "markup-characters": [
        "a & b < c > d \" e ' f",
        r"&amp; &lt; &#65; &copy <tag> </p> <!-- x -->",
        r"stars *a* **b** _c_ __d__ `code` ``two`` ~e~ ~~f~~",
        r"brackets [link](http://x) ![img](y) [ref]: /url <http://auto> \\ \{ \}",
        r"pipes | a | b |",
        "backslash at the end \\\\",
        "html <span>not</span> and <br>",
    ],
    "line-starts": [
        "{byte 35} heading",
        "{byte 35}{byte 35} two",
        "> quote",
        "- dash",
        "+ plus",
        "* star",
        "1. one",
        "12) twelve",
        "123456789. long",
        "3.14 is not a list",
        "---",
        "***",
        "___",
        "===",
        "```",
        "~~~",
        "    four spaces",
        "\tleading tab",
        "   three spaces",
        "<div>",
        "|a|b|",
    ],
    "after-line-breaks": [
        "first{br}{byte 35} heading{br}- dash{br}1. one{br}===",
        "first{br}    code?{br}> quote{br}---",
        "{br}starts with a break",
        "ends with a break{br}",
        "two{br}{br}breaks",
        "only{br}{br}",
    ],
    "spaces": [
        "trailing space ",
        "trailing spaces   ",
        " leading",
        "  two  inside  ",
        "   ",
        "tab\tinside\t",
        "a{nbsp}b{nbsp}",
        "end of line {br}next",
    ],
    "emphasis": [
        "{b}bold{/b} {i}italic{/i} {s}struck{/s} {b}{i}both{/i}{/b}",
        "in{b}side{/b}word and {i}it{/i}alic",
        "{b} space inside {/b}and{b}, punct.{/b}x",
        "{b}\"quoted\"{/b} and {i}(paren){/i}x{i}*star*{/i}",
        "{b}bold {i}bold italic{/i} bold{/b} {i}it {b}both{/b}{/i}",
        "{s}strike {b}and bold{/b}{/s}a{b}{s}bs{/s}{/b}b",
        "{b}a{/b}{i}b{/i}{b}c{/b}{b}{i}d{/i}{/b}e",
        "{b}{byte 35}1. start{/b}",
        "{i}  {/i}{b}.{/b}{s} {/s}",
        "{b}café, naïve — “quotes”{/b}x",
        "{u}underline{/u} {sup}sup{/sup} {sub}sub{/sub}",
    ],
    "specials": [
        "Page {pagenum}, {date} at {time}",
        "{pagenum}. numbered",
        "tabs{tab}left{tab}center{tab}right{tab}12.50",
        "hy{shy}phen",
        "before{page}after",
        "{page}at the start",
        "at the end{page}",
        "",
        "after an empty paragraph",
    ],
    "code-page": [
        "€ ‚ ƒ „ … † ‡ ˆ ‰ Š ‹ Œ Ž ‘ ’ “ ” • – — ˜ ™ š › œ ž Ÿ",
        "¡ ¢ £ ¤ ¥ ¦ § ¨ © ª « ¬ ® ¯ ° ± ² ³ ´ µ ¶ · ¸ ¹ º » ¼ ½ ¾ ¿",
        "À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï Ð Ñ Ò Ó Ô Õ Ö × Ø Ù Ú Û Ü Ý Þ ß",
        "à á â ã ä å æ ç è é ê ë ì í î ï ð ñ ò ó ô õ ö ÷ ø ù ú û ü ý þ ÿ",
        "controls {byte 1}{byte 2}{byte 127} and {byte 129}{byte 141}",
    ],
}


def markup(name):
    """The jwmake source of NASTY[name]."""
    return HEADER + "@use 2\n" + "\n".join(NASTY[name]) + "\n"
