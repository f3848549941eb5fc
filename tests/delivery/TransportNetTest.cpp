// The HTTP and FTP transports against real servers on loopback: what the
// servers received, and the failures a partner's server can cause.
#include <gtest/gtest.h>

#include <filesystem>

#include "delivery/PushDocUtils.h"
#include "delivery/PushTransports.h"
#include "foundation/EnumsConstantsGlobalVars.h"
#include "imports/B2BExcel.h"
#include "platform/Error.h"
#include "platform/Spreadsheet.h"
#include "tests/LoopbackServers.h"
#include "tests/delivery/PushFixture.h"

namespace fs = std::filesystem;

namespace quillon {
namespace {

const std::string kOrder = "<ORDER><NUMBER>4711</NUMBER><NOTE>A&amp;B = 5%</NOTE></ORDER>";

class TransportNetTest : public test::PushSite {
 protected:
  test::LoopbackServers servers;
  PushDocUtils::ExtendedProperties noAttachments{"", "False", ""};

  TSendMethodProperties httpMethod(const std::string& address) {
    TSendMethodProperties p;
    p.bAutoPush = true;
    p.nProtocol = ESendMethodProtocol::Http;
    p.nFormat = ESendMethodFormat::XML;
    p.sAddress = address;
    p.lPort = -1;
    p.lProxyPort = -1;
    return p;
  }
  TSendMethodProperties ftpMethod(int port, const std::string& path, const std::string& password = "secret") {
    TSendMethodProperties p;
    p.bAutoPush = true;
    p.nProtocol = ESendMethodProtocol::Ftp;
    p.nFormat = ESendMethodFormat::XML;
    p.sAddress = "ftp://127.0.0.1" + path;
    p.lPort = port;
    p.lProxyPort = -1;
    p.sUser = "edi";
    p.sPassword = password;
    p.sFileExtension = "xml";
    p.nSuffix = ESendMethodSuffix::DocumentID;
    p.nFileFormat = ESendMethodFileFormat::ASCII;
    p.nFTPTransferType = ESendMethodFTPTransferType::Binary;
    return p;
  }
  // The attachments folder of a document with one file in it, recorded.
  void attach(std::int32_t doc, const std::string& name, const std::string& content) {
    writeFile("attachments/" + std::to_string(doc) + "/" + name, content);
    exec("INSERT INTO ATTACHMENT (DOCUMENTID, ATTACHMENTFILENAME) VALUES (" + std::to_string(doc) + ", '" + name + "')");
  }
};

// ---- HTTP ----

TEST_F(TransportNetTest, TheFormCarriesTheDocumentAndOnlyTheFieldsItNeeds) {
  const int port = servers.StartHttp();
  ASSERT_NE(port, 0);
  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/in/post.asp";
  push::SendByHTTP(42, httpMethod(page), kOrder);

  TSendMethodProperties withUser = httpMethod(page);
  withUser.sUser = "delta&co";
  withUser.sPassword = "p=w d";
  push::SendByHTTP(43, withUser, kOrder);

  auto requests = servers.HttpRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/in/post.asp");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].header("User-Agent"), "HTTPPOST");
  EXPECT_EQ(requests[0].body,
            "xml=%3CORDER%3E%3CNUMBER%3E4711%3C%2FNUMBER%3E%3CNOTE%3EA%26amp%3BB%20%3D%205%25%3C%2FNOTE%3E%3C%2FORDER%3E"
            "&DocID=42");
  EXPECT_EQ(requests[1].body.substr(requests[1].body.find("&USER=")), "&USER=delta%26co&PASSWORD=p%3Dw%20d&DocID=43");

  // An OBI envelope goes in its own field.
  TSendMethodProperties obi = httpMethod(page);
  obi.nFormat = ESendMethodFormat::OBI;
  push::SendByHTTP(44, obi, "QUJD");
  EXPECT_EQ(servers.HttpRequests().back().body, "EOBIO=QUJD&DocID=44");
}

TEST_F(TransportNetTest, ThePartnersAnswerDecidesTheOutcome) {
  const int port = servers.StartHttp();
  ASSERT_NE(port, 0);
  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/in/post.asp";

  servers.SetHttpAnswer({200, "OK", "thank you", "text/plain", 0});
  push::SendByHTTP(7, httpMethod(page), kOrder);  // not XML: taken

  servers.SetHttpAnswer({200, "OK", "<RESULT><ERROR_NUMBER>0</ERROR_NUMBER></RESULT>", "text/xml", 0});
  push::SendByHTTP(7, httpMethod(page), kOrder);

  servers.SetHttpAnswer({200, "OK",
                         "<RESULT><ERROR_NUMBER>5</ERROR_NUMBER><ERROR_SOURCE>Delta.Inbox</ERROR_SOURCE>"
                         "<ERROR_DESCRIPTION>Unknown article 12</ERROR_DESCRIPTION></RESULT>",
                         "text/xml", 0});
  Error refused = EXPECT_RAISES(5, push::SendByHTTP(7, httpMethod(page), kOrder));
  EXPECT_EQ(refused.source(), "Delta.Inbox");
  EXPECT_NE(refused.description().find("caught: Error from receiving web page: Unknown article 12(5)."),
            std::string::npos)
      << refused.description();

  servers.SetHttpAnswer({500, "Internal Server Error", "boom", "text/plain", 0});
  Error failed = EXPECT_RAISES(PushByHTTPError, push::SendByHTTP(7, httpMethod(page), kOrder));
  EXPECT_EQ(failed.source(), "WinInet.HttpSendRequest");
  EXPECT_NE(failed.description().find("caught: Server responded with:500 Internal Server Error(80040204)."),
            std::string::npos)
      << failed.description();
  EXPECT_EQ(servers.HttpRequests().size(), 4u);
}

TEST_F(TransportNetTest, AddressesArePartedIntoServerPortAndPage) {
  const int port = servers.StartHttp();
  ASSERT_NE(port, 0);
  // The port of the send method serves an address without one.
  TSendMethodProperties byField = httpMethod("http://127.0.0.1/deep/in.asp?x=1");
  byField.lPort = port;
  push::SendByHTTP(1, byField, "<A/>");
  EXPECT_EQ(servers.HttpRequests().back().path, "/deep/in.asp?x=1");

  struct Case {
    std::string address;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"ftp://127.0.0.1/in", "The HTTP address 'ftp://127.0.0.1/in' is not valid: it must begin with"},
      {"http://127.0.0.1:" + std::to_string(port), "names no page after the server"},
      {"http://127.0.0.1:80x/in", "The port in the HTTP address 'http://127.0.0.1:80x/in' is not valid."},
      // Without a port: the service's own, where nothing listens here.
      {"http://127.0.0.1/in", "Could not connect to the HTTP server '127.0.0.1' on port 80."},
      {"https://127.0.0.1/in", "Could not connect to the HTTP server '127.0.0.1' on port 443."},
  };
  for (const Case& c : cases) {
    Error e = EXPECT_RAISES(PushByHTTPError, push::SendByHTTP(9, httpMethod(c.address), "<A/>"));
    EXPECT_NE(e.description().find(c.text), std::string::npos) << c.address << ": " << e.description();
    EXPECT_NE(e.description().find("Document 9"), std::string::npos) << e.description();
    EXPECT_EQ(e.source(), "Quillon.PushDocUtils.SendDataByHTTP");
  }
  // A refused connection names its system error.
  Error e = EXPECT_RAISES(PushByHTTPError, push::SendByHTTP(9, httpMethod("http://127.0.0.1/in"), "<A/>"));
  EXPECT_NE(e.description().find("System error 12029 - A connection with the server could not be established."),
            std::string::npos)
      << e.description();
  // A password written into the address stays out of the texts.
  Error masked = EXPECT_RAISES(PushByHTTPError,
                               push::SendByHTTP(9, httpMethod("http://bob:Hush-42@127.0.0.1"), "<A/>"));
  EXPECT_EQ(masked.description().find("Hush-42"), std::string::npos) << masked.description();
}

TEST_F(TransportNetTest, SecurePagesAreReachedWithTheSitesCertificates) {
  const int port = servers.StartHttp(true);
  ASSERT_NE(port, 0);
  TSendMethodProperties p = httpMethod("https://127.0.0.1:" + std::to_string(port) + "/in/post.asp");
  // A certificate nobody vouches for is refused before anything is sent.
  EXPECT_RAISES(PushByHTTPError, push::SendByHTTP(3, p, "<A/>"));
  EXPECT_TRUE(servers.HttpRequests().empty());
  setConfigValue("SiteConfiguration.xml", "PUSH", "HttpCaFile", servers.httpCertificate());
  push::SendByHTTP(3, p, "<A/>");
  ASSERT_EQ(servers.HttpRequests().size(), 1u);
  EXPECT_EQ(servers.HttpRequests()[0].body, "xml=%3CA%2F%3E&DocID=3");
}

TEST_F(TransportNetTest, AHttpFailureDuringThePushIsTheDocumentsErrorWithoutThePassword) {
  const int port = servers.StartHttp();
  ASSERT_NE(port, 0);
  servers.SetHttpAnswer({500, "Internal Server Error", "", "text/plain", 0});
  TSendMethodProperties p = httpMethod("http://127.0.0.1:" + std::to_string(port) + "/in/post.asp");
  p.sUser = "delta";
  p.sPassword = "Hush-42";
  const std::int32_t method = addSendMethod(kDelta, p);
  const std::int32_t doc = storeOrder();
  PushDocUtils push;
  push.PushDocumentToReceivers(doc, "ORDER");
  EXPECT_EQ(history(doc), std::to_string(method) + ":200:-1:0");
  EXPECT_EQ(scalar("SELECT ERRORNUMBER FROM PUBLICATIONERRORS"), std::to_string(PushByHTTPError));
  const std::string description = scalar("SELECT DESCRIPTION FROM PUBLICATIONERRORS");
  EXPECT_NE(description.find("Server responded with:500 Internal Server Error"), std::string::npos) << description;
  EXPECT_EQ(description.find("Hush-42"), std::string::npos);
  EXPECT_EQ(TestSite::read(dir() + "/log/quillon.log").find("Hush-42"), std::string::npos);
  // The page got the password, in the form only.
  ASSERT_EQ(servers.HttpRequests().size(), 1u);
  EXPECT_NE(servers.HttpRequests()[0].body.find("&PASSWORD=Hush-42"), std::string::npos);
  EXPECT_FALSE(servers.HttpRequests()[0].hasHeader("Authorization"));
}

// ---- FTP ----

TEST_F(TransportNetTest, FtpUploadsToTheLoginFolderOrTheAddressPath) {
  const int port = servers.StartFtp();
  ASSERT_NE(port, 0);
  servers.MakeServerFolder(servers.ftpRoot() + "/in/orders");

  TSendMethodProperties top = ftpMethod(port, "");
  push::SendByFTP(12, Variant(kOrder), top, noAttachments);
  EXPECT_EQ(TestSite::read(servers.ftpRoot() + "/12_12.xml"), kOrder);
  EXPECT_EQ(top.sFileName, "12_12.xml");
  EXPECT_FALSE(fs::exists(top.sTempFileName)) << "the local copy is removed";

  TSendMethodProperties deep = ftpMethod(port, "/in/orders");
  deep.sFileName = "order";
  deep.nSuffix = ESendMethodSuffix::None;
  push::SendByFTP(13, Variant(kOrder), deep, noAttachments);
  EXPECT_EQ(TestSite::read(servers.ftpRoot() + "/in/orders/order.xml"), kOrder);

  // A missing folder fails and says which.
  TSendMethodProperties missing = ftpMethod(port, "/in/nowhere");
  Error e = EXPECT_RAISES(PushByFTPError, push::SendByFTP(14, Variant(kOrder), missing, noAttachments));
  EXPECT_NE(e.description().find("Could not change to the directory 'in/nowhere'"), std::string::npos)
      << e.description();
  EXPECT_FALSE(fs::exists(missing.sTempFileName));
}

TEST_F(TransportNetTest, FtpTransferTypesKeepEveryByteOfUnicodeFiles) {
  const int port = servers.StartFtp();
  ASSERT_NE(port, 0);
  const std::string text = "<ORDER>\n<NOTE>\xC4\x8A\xC3\xA4</NOTE>\n</ORDER>";  // U+010A holds a 0x0A byte in UTF-16
  TSendMethodProperties unicode = ftpMethod(port, "");
  unicode.nFileFormat = ESendMethodFileFormat::Unicode;
  unicode.nFTPTransferType = ESendMethodFTPTransferType::ASCII;
  push::SendByFTP(20, Variant(text), unicode, noAttachments);
  const std::string bytes = TestSite::read(servers.ftpRoot() + "/20_20.xml");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(bytes.size(), 2 + 2 * 32u);  // 32 characters, no line end rewritten
  EXPECT_EQ(bytes.find('\r'), std::string::npos);
  EXPECT_NE(bytes.find(std::string("\x0A\x01\xE4\0", 4)), std::string::npos);

  TSendMethodProperties ascii = ftpMethod(port, "");
  ascii.nFTPTransferType = ESendMethodFTPTransferType::ASCII;
  push::SendByFTP(21, Variant(std::string("<A>\n</A>")), ascii, noAttachments);
  EXPECT_EQ(TestSite::read(servers.ftpRoot() + "/21_21.xml"), "<A>\n</A>");  // the server stores its own line ends

  TSendMethodProperties unset = ftpMethod(port, "");
  unset.nFTPTransferType = ESendMethodFTPTransferType{};
  Error e = EXPECT_RAISES(PushByFTPError, push::SendByFTP(22, Variant(kOrder), unset, noAttachments));
  EXPECT_NE(e.description().find("The FTP transfer type 0 is not supported."), std::string::npos) << e.description();
}

TEST_F(TransportNetTest, FtpFailuresNameTheStepButNeverThePassword) {
  const int port = servers.StartFtp("edi", "Right-Pass-9");
  ASSERT_NE(port, 0);
  TSendMethodProperties wrong = ftpMethod(port, "", "Wrong-Pass-7");
  Error login = EXPECT_RAISES(PushByFTPError, push::SendByFTP(30, Variant(kOrder), wrong, noAttachments));
  EXPECT_NE(login.description().find("Could not connect to the FTP server '127.0.0.1' on port " + std::to_string(port)),
            std::string::npos)
      << login.description();
  EXPECT_NE(login.description().find("System error 12015"), std::string::npos) << login.description();
  EXPECT_EQ(login.description().find("Wrong-Pass-7"), std::string::npos);

  TSendMethodProperties notFtp = ftpMethod(port, "");
  notFtp.sAddress = "sftp://127.0.0.1/in";
  Error scheme = EXPECT_RAISES(PushByFTPError, push::SendByFTP(31, Variant(kOrder), notFtp, noAttachments));
  EXPECT_NE(scheme.description().find("it must begin with 'ftp://'"), std::string::npos);
  EXPECT_EQ(TestSite::read(dir() + "/log/quillon.log").find("Wrong-Pass-7"), std::string::npos);
}

TEST_F(TransportNetTest, FtpSendsTheAttachmentsAfterTheDocument) {
  const int port = servers.StartFtp();
  ASSERT_NE(port, 0);
  const std::int32_t doc = storeOrder();
  attach(doc, "terms.pdf", std::string("%PDF\0\x01\r\n", 9));
  TSendMethodProperties p = ftpMethod(port, "");
  push::SendByFTP(doc, Variant(kOrder), p, {"", "True", ""});
  const std::string id = std::to_string(doc);
  EXPECT_EQ(TestSite::read(servers.ftpRoot() + "/" + id + "_" + id + ".xml"), kOrder);
  EXPECT_EQ(TestSite::read(servers.ftpRoot() + "/" + id + "_terms.pdf"), std::string("%PDF\0\x01\r\n", 9));

  // A recorded file that is gone fails the delivery and names the file.
  exec("INSERT INTO ATTACHMENT (DOCUMENTID, ATTACHMENTFILENAME) VALUES (" + id + ", 'gone.pdf')");
  Error e = EXPECT_RAISES(PushByFTPError, push::SendByFTP(doc, Variant(kOrder), p, {"", "True", ""}));
  EXPECT_NE(e.description().find("An error occurred while handling the file 'gone.pdf'."), std::string::npos)
      << e.description();
}

TEST_F(TransportNetTest, AnFtpWorkbookIsWrittenApartFromOtherDeliveriesOfTheSameName) {
  const int port = servers.StartFtp();
  ASSERT_NE(port, 0);
  writeFile("excel/temp/stock.xls", "another workbook");
  TSendMethodProperties p = ftpMethod(port, "");
  p.nFormat = ESendMethodFormat::Excel;
  p.sFileName = "stock";
  p.nSuffix = ESendMethodSuffix::None;
  B2BExcel excel;
  WorkbookPtr book = excel.TransformXMLToExcel(
      "<S B2BWORKSHEET=\"Stock\"><NUMBER B2BLABELPOS=\"A1\" B2BVALUEPOS=\"B1\">4711</NUMBER></S>",
      EWriteMode::Create, 15, false);
  push::SendByFTP(15, Variant(book), p, noAttachments);
  excel.CloseWorkBook(book);

  EXPECT_EQ(p.sFileName, "stock.xls");
  auto sent = spreadsheet::Open(servers.ftpRoot() + "/stock.xls", true);
  EXPECT_TRUE(sent->sheet("Stock"));
  sent->close();
  EXPECT_EQ(TestSite::read(dir() + "/excel/temp/stock.xls"), "another workbook");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir() + "/excel/temp"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quillon
