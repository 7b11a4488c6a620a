#include "codec/PacFrame.h"

#include "codec/BigEndian.h"

#include <QtEndian>

namespace PacFrame {

qsizetype capOf(char tag)
{
    switch (tag) {
    case char(Tag::Script):
        return kMaxScriptBytes;
    case char(Tag::Query):
        return kMaxQueryBytes;
    case char(Tag::Ready):
        return 0;
    case char(Tag::Loaded):
    case char(Tag::Answer):
    case char(Tag::Failed):
        return kMaxReplyBytes;
    default:
        return -1;
    }
}

QByteArray encode(Tag tag, const QByteArray &payload)
{
    Q_ASSERT(payload.size() <= capOf(char(tag)));
    QByteArray out;
    out.reserve(kHeaderBytes + payload.size());
    out.append(char(tag));
    BigEndian::append(out, quint32(payload.size()));
    out.append(payload);
    return out;
}

namespace {

bool plainField(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

} // namespace

QByteArray query(const QString &url, const QString &host)
{
    return url.toUtf8() + '\n' + host.toUtf8();
}

bool readQuery(const QByteArray &payload, QString *url, QString *host)
{
    const qsizetype lf = payload.indexOf('\n');
    if (lf < 0)
        return false;
    *url = QString::fromUtf8(payload.left(lf));
    *host = QString::fromUtf8(payload.mid(lf + 1));
    return plainField(*url) && plainField(*host);
}

void Reader::feed(const QByteArray &bytes)
{
    m_buffer.append(bytes);
}

Reader::Status Reader::status()
{
    if (!m_error.isEmpty())
        return Status::Malformed;
    if (m_length < 0) {
        if (m_buffer.size() < kHeaderBytes)
            return Status::NeedMore;
        const char tag = m_buffer.at(0);
        const qsizetype cap = capOf(tag);
        if (cap < 0) {
            m_error = QStringLiteral("unknown record tag 0x%1").arg(quint8(tag), 2, 16, QLatin1Char('0'));
            return Status::Malformed;
        }
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + 1);
        if (qint64(length) > qint64(cap)) {
            m_error = QStringLiteral("a record of %1 bytes, more than the %2 its tag allows").arg(length).arg(cap);
            return Status::Malformed;
        }
        m_tag = Tag(tag);
        m_length = qsizetype(length);
    }
    return m_buffer.size() - kHeaderBytes >= m_length ? Status::Ready : Status::NeedMore;
}

QByteArray Reader::take()
{
    if (status() != Status::Ready)
        return {};
    const QByteArray payload = m_buffer.mid(kHeaderBytes, m_length);
    m_buffer.remove(0, kHeaderBytes + m_length);
    m_length = -1;
    return payload;
}

} // namespace PacFrame
