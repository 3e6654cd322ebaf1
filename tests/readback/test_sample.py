"""The fixtures themselves: the sample converts to text with its known lines."""


def test_sample_converts_to_text(sample_doc, convert):
    text = convert(sample_doc, "text").decode("utf-8")
    assert "This paragraph shows bold, italic, underlined and struck text" in text
    assert "Here it is, after the page break." in text
